// The engine's query model: the thirteen query kinds as one owning tree (`Query`), the
// search request (`ParsedQuery`) and their JSON reader.
//
// A `Query` owns its record; a `bool` query owns its clause lists, so a query is a tree that
// is copied or moved whole and never shared. Every record field has the default that the
// JSON reader gives an absent key. Plain values: a query may be read from several threads
// at once; changing one needs external synchronisation.
//
// Reading (read_parsed_query, read_query): field-keyed kinds (term, match, phrase, prefix,
// fuzzy, suffix, wildcard, regexp) accept three forms, e.g. for term
//   flat   {"term": {"field": "title", "value": "x", "boost": 2}}
//   long   {"term": {"title": {"value": "x", "boost": 2}}}
//   short  {"term": {"title": "x", "boost": 2}}
// The other records are plain JSON objects (or positional arrays). Errors are the JSON
// module's, with line and column when read from text; a search reports them as the
// engine's JSON error. The reader allows 127 levels of JSON nesting, which bounds the depth
// of a query tree read from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/engine/src/search/query/params.h"
#include "lib/engine/src/search/query/term.h"
#include "lib/json/error.h"
#include "lib/json/value.h"

namespace vimo::engine {

struct Query;

struct MatchAllQuery {
  float boost = 1.0f;
};

struct MatchNoneQuery {
  float boost = 1.0f;
};

// The planner intersects `must` and `filter`, unites `should` (requiring
// `minimum_should_match` of them when it is above 0) and removes `must_not`
// (search/engine_search/planner.h). The record has no boost.
struct BooleanQuery {
  std::uint8_t minimum_should_match = 0;
  std::vector<Query> must;
  std::vector<Query> filter;
  std::vector<Query> must_not;
  std::vector<Query> should;
};

// A free-text query in the query-string syntax (search/parser), converted before planning.
struct QueryStringQuery {
  std::string default_field = "*";
  std::string query;
  Operator default_operator = Operator::Or;
};

struct TermQuery {
  std::string field;
  Term value;
  float boost = 1.0f;
  bool case_insensitive = false;
};

// The search reads field, query, analyzer and operator; the other attributes are kept and
// printed.
struct MatchQuery {
  std::string field;
  std::string query;
  std::optional<std::string> analyzer;
  bool auto_generate_synonyms_phrase_query = true;
  float boost = 1.0f;
  std::optional<std::string> fuzziness;  // free text, never interpreted
  std::int32_t max_expansions = 50;
  std::int32_t prefix_length = 0;
  bool fuzzy_transpositions = true;
  Rewrite fuzzy_rewrite;
  bool lenient = false;
  Operator operator_ = Operator::Or;  // JSON key "operator"
  std::optional<std::string> minimum_should_match;
  ZeroTermsQuery zero_terms_query = ZeroTermsQuery::None;
  CrossFieldsStrategy cross_fields_strategy = CrossFieldsStrategy::BestFields;
};

struct PhraseQuery {
  std::string field;
  std::string query;
  std::optional<std::string> analyzer;
  float slop = 0.0f;
};

// Prefix, suffix and wildcard queries share one shape.
enum class PatternKind : std::uint8_t { Prefix, Suffix, Wildcard };

template <PatternKind K>
struct PatternQuery {
  std::string field;
  Term value;
  Rewrite rewrite;
  bool case_insensitive = false;
};
using PrefixQuery = PatternQuery<PatternKind::Prefix>;
using SuffixQuery = PatternQuery<PatternKind::Suffix>;
using WildcardQuery = PatternQuery<PatternKind::Wildcard>;

struct FuzzyQuery {
  std::string field;
  std::string value;  // looked up unanalysed
  float fuzziness = 0.0f;
};

struct RegexpQuery {
  std::string field;
  Term value;
  std::optional<std::string> flags;
  bool case_insensitive = false;
  std::int32_t max_determinized_states = 1000;
  Rewrite rewrite;
};

struct RangeQuery {
  std::string field;
  std::optional<Term> gt;
  std::optional<Term> gte;
  std::optional<Term> lt;
  std::optional<Term> lte;
  std::optional<std::string> format;
  RangeRelation relation = RangeRelation::Intersects;
  std::optional<std::string> time_zone;
  float boost = 1.0f;
};

using QueryVariant = std::variant<MatchAllQuery, MatchNoneQuery, BooleanQuery, QueryStringQuery,
                                  TermQuery, MatchQuery, PhraseQuery, PrefixQuery, FuzzyQuery,
                                  SuffixQuery, WildcardQuery, RegexpQuery, RangeQuery>;

// One query of any kind. Default: match_all with boost 1.0.
struct Query : QueryVariant {
  using QueryVariant::QueryVariant;
  Query() : QueryVariant(MatchAllQuery{}) {}

  // The variant number, in JSON-key order: match_all 0 ... range 12.
  enum class Kind : std::uint8_t {
    MatchAll,
    MatchNone,
    Boolean,
    QueryString,
    Term,
    Match,
    Phrase,
    Prefix,
    Fuzzy,
    Suffix,
    Wildcard,
    Regexp,
    Range,
  };
  Kind kind() const { return static_cast<Kind>(index()); }
  const QueryVariant& as_variant() const { return *this; }
  QueryVariant& as_variant() { return *this; }
};

// The JSON key of each kind, in Kind order ("match_all", ..., "range").
std::string_view query_json_key(Query::Kind kind);
// The variant name of each kind ("MatchAll", ..., "Range").
std::string_view query_variant_name(Query::Kind kind);

// `track_total_hits`: a bare non-negative integer (variant 0) or a boolean (variant 1).
struct TrackTotalHits : std::variant<std::uint64_t, bool> {
  using variant::variant;
  const std::variant<std::uint64_t, bool>& as_variant() const { return *this; }
};

// The search request. Unknown keys are refused.
struct ParsedQuery {
  TrackTotalHits track_total_hits{std::in_place_index<1>, false};
  std::uint64_t from = 0;
  std::uint64_t size = 10;
  Query query;
  bool explain = false;
};

// The caller's original query text, kept in the search context for diagnostics.
struct OriginalQuery {
  enum class Kind : std::uint8_t { QueryString, QueryDSL, SQL };
  Kind kind = Kind::QueryDSL;
  std::string text;
};

// Reads a request: one JSON value with nothing but whitespace after it.
json::Result<ParsedQuery> read_parsed_query(std::string_view text);
// Reads one query from JSON text (the kind object, e.g. {"term": {...}}).
json::Result<Query> read_query(std::string_view text);
// Reads one query from a parsed JSON value (errors carry no position).
json::Result<Query> read_query_value(const json::Value& value);

}  // namespace vimo::engine
