/*
 * Prints queries, their parts and whole requests in two forms, appending to a string the caller
 * owns. The text form is a brace notation that leaves out many default values; the debug form
 * names each record and its fields. Both enter at the Query overload, which visits the variant and
 * picks the printer of the record it holds. Clause lists call that overload again, so printing
 * recurses down the query tree. In the debug form, DebugRecord hands each field to dbg, which
 * prints plain values, optionals and lists itself and sends other types back to append_debug_form.
 */
#include "lib/engine/src/search/query/query_format.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/json/format.h"

namespace vimo::engine {
namespace {

using json::FloatLayout;

// Indexed by Query::Kind, as is the table below. Both must keep the order of that enum, which
// itself must match the alternatives of QueryVariant, since kind() is a cast of the variant index.
constexpr std::array<std::string_view, 13> kJsonKeys = {
    "match_all", "match_none", "bool",   "query_string", "term",   "match", "phrase",
    "prefix",    "fuzzy",      "suffix", "wildcard",     "regexp", "range"};
constexpr std::array<std::string_view, 13> kVariantNames = {
    "MatchAll", "MatchNone", "Boolean", "QueryString", "Term",   "Match", "Phrase",
    "Prefix",   "Fuzzy",     "Suffix",  "Wildcard",    "Regexp", "Range"};

template <class I>
void append_int(std::string& out, I v) {
  // fmt prints std::uint8_t as a number, not as a character, so a minimum_should_match of 2 comes
  // out as "2".
  fmt::format_to(std::back_inserter(out), "{}", v);
}

// ---- debug renderings of the field values ----

void dbg(std::string& out, const std::string& s) { json::append_debug_quoted(out, s); }
void dbg(std::string& out, bool b) { out += b ? "true" : "false"; }
void dbg(std::string& out, std::uint8_t v) { append_int(out, v); }
void dbg(std::string& out, std::int32_t v) { append_int(out, v); }
void dbg(std::string& out, std::uint64_t v) { append_int(out, v); }
void dbg(std::string& out, float v) { json::append_f32(out, v, FloatLayout::kDebug); }
// Fallback for Term, Rewrite, Query and the enums. An integer type without an exact overload above
// also lands here rather than being converted, so a field of a new plain type needs its own dbg.
template <class T>
void dbg(std::string& out, const T& v) {
  append_debug_form(out, v);
}
// More specialised than the fallback, so optionals come here. The inner value goes through dbg
// again: an unset analyzer prints "None", a set one its quoted text inside "Some(...)".
template <class T>
void dbg(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  dbg(out, *v);
  out += ')';
}
// Elements print as whole queries, so nested bool queries recurse here; an empty list prints "[]".
void dbg(std::string& out, const std::vector<Query>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    append_debug_form(out, list[i]);
  }
  out += ']';
}

// Name { a: 1, b: 2 }
class DebugRecord {
 public:
  // Keeps a reference to the string, not a copy. The class must stay below the dbg overloads: for
  // numbers and std::string, template instantiation finds only those declared before this point.
  DebugRecord(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " {";
  }
  // Returns the record itself so that calls can be chained on a temporary, which lives until the
  // end of the full expression. Fields appear in call order.
  template <class V>
  DebugRecord& operator()(std::string_view name, const V& value) {
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    dbg(out_, value);
    return *this;
  }
  // Must end every chain, as no destructor closes the brace. With no fields the result is "Name
  // {}", otherwise "Name { a: 1 }".
  void end() { out_ += first_ ? "}" : " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

// ---- text-form pieces ----

void boost_piece(std::string& out, float boost) {
  if (boost == 1.0f) return;  // NaN differs from 1.0 and is printed
  out += ", boost: ";
  json::append_f32(out, boost, FloatLayout::kPlain);
}

void case_insensitive_piece(std::string& out, bool case_insensitive) {
  if (case_insensitive) out += ", case_insensitive: true";
}

// Only the kind is tested, not the count. TopTerms with count 10 adds ", rewrite: TopTerms(10)".
void rewrite_piece(std::string& out, const Rewrite& rewrite) {
  if (rewrite.kind == Rewrite::Kind::ConstantScore) return;
  out += ", rewrite: ";
  append_debug_form(out, rewrite);
}

// Each list brings its own trailing separator, so lists can follow one another without knowing
// which came before. An empty list leaves no trace, not even its name.
void clause_list(std::string& out, std::string_view name, const std::vector<Query>& clauses) {
  if (clauses.empty()) return;
  out += name;
  out += ": [";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) out += ", ";
    append_text_form(out, clauses[i]);
  }
  out += "], ";
}

// The value is printed in debug form, so an integer 7 shows as "Integer(7)", whereas a term query
// shows a bare "7". The kind word comes from the caller and must agree with K.
template <PatternKind K>
void pattern_text(std::string& out, std::string_view kind, const PatternQuery<K>& q) {
  out += "{ ";
  out += kind;
  out += ": { field: ";
  out += q.field;
  out += ", value: ";
  append_debug_form(out, q.value);
  rewrite_piece(out, q.rewrite);
  case_insensitive_piece(out, q.case_insensitive);
  out += " } }";
}

template <PatternKind K>
void pattern_debug(std::string& out, std::string_view name, const PatternQuery<K>& q) {
  DebugRecord(out, name)("field", q.field)("value", q.value)("rewrite", q.rewrite)(
      "case_insensitive", q.case_insensitive)
      .end();
}

// `name` carries the separator and the colon as well, as in ", gte: ".
void bound_piece(std::string& out, std::string_view name, const std::optional<Term>& bound) {
  if (!bound) return;
  out += name;
  append_debug_form(out, *bound);
}

}  // namespace

// The index is not checked, so `kind` must be one of the enumerators.
std::string_view query_json_key(Query::Kind kind) {
  return kJsonKeys[static_cast<std::size_t>(kind)];
}
std::string_view query_variant_name(Query::Kind kind) {
  return kVariantNames[static_cast<std::size_t>(kind)];
}

// ---- text form ----

void append_text_form(std::string& out, const Query& query) {
  // The lambda receives the concrete record, so overload resolution chooses its printer at compile
  // time. A new record type needs its own overload: Query converts implicitly from its
  // alternatives, so without one the call could come back here and recurse without end.
  std::visit([&](const auto& q) { append_text_form(out, q); }, query.as_variant());
}

void append_text_form(std::string& out, const MatchAllQuery& q) {
  out += "{ match_all: { ";
  boost_piece(out, q.boost);
  out += " } }";
}

void append_text_form(std::string& out, const MatchNoneQuery& q) {
  out += "{ match_none: { ";
  boost_piece(out, q.boost);
  out += " } }";
}

void append_text_form(std::string& out, const BooleanQuery& q) {
  out += "{ bool: { ";
  if (q.minimum_should_match != 0) {
    out += "minimum_should_match: ";
    append_int(out, q.minimum_should_match);
    out += ", ";
  }
  clause_list(out, "must", q.must);
  clause_list(out, "should", q.should);
  clause_list(out, "must_not", q.must_not);
  out += " } }";
}

// All three fields are printed, defaults included, and the query text goes in raw, without quotes
// or escaping.
void append_text_form(std::string& out, const QueryStringQuery& q) {
  out += "{ query_string: { query: ";
  out += q.query;
  out += ", default_operator: ";
  append_text_form(out, q.default_operator);
  out += ", default_field: ";
  out += q.default_field;
  out += " } }";
}

void append_text_form(std::string& out, const TermQuery& q) {
  out += "{ term: { field: ";
  out += q.field;
  out += ", value: ";
  // The text form drops the type: integer 5 and string "5" both print as 5. The debug form keeps
  // them apart.
  append_text_form(out, q.value);
  boost_piece(out, q.boost);
  case_insensitive_piece(out, q.case_insensitive);
  out += " } }";
}

// Optionals are printed when set, numbers when they differ from the default, flags when true. Two
// flags default to true, so a plain query for x in title gives "{ match: { field: title, query: x,
// auto_generate_synonyms_phrase_query: true, fuzzy_transpositions: true } }".
void append_text_form(std::string& out, const MatchQuery& q) {
  out += "{ match: { field: ";
  out += q.field;
  out += ", query: ";
  out += q.query;
  if (q.analyzer) out += ", analyzer: " + *q.analyzer;
  if (q.auto_generate_synonyms_phrase_query) out += ", auto_generate_synonyms_phrase_query: true";
  if (q.fuzziness) out += ", fuzziness: " + *q.fuzziness;
  // Must stay equal to the default of MatchQuery::max_expansions, or default queries start to
  // print it.
  if (q.max_expansions != 50) {
    out += ", max_expansions: ";
    append_int(out, q.max_expansions);
  }
  if (q.prefix_length != 0) {
    out += ", prefix_length: ";
    append_int(out, q.prefix_length);
  }
  if (q.fuzzy_transpositions) out += ", fuzzy_transpositions: true";
  if (q.fuzzy_rewrite.kind != Rewrite::Kind::ConstantScore) {
    out += ", fuzzy_rewrite: ";
    append_debug_form(out, q.fuzzy_rewrite);
  }
  if (q.lenient) out += ", lenient: true";
  if (q.operator_ == Operator::And) out += ", operator: And";
  if (q.minimum_should_match) out += ", minimum_should_match: " + *q.minimum_should_match;
  if (q.zero_terms_query == ZeroTermsQuery::All) out += ", zero_terms_query: All";
  out += " } }";
}

void append_text_form(std::string& out, const PhraseQuery& q) {
  out += "{ phrase: { field: ";
  out += q.field;
  out += ", query: ";
  out += q.query;
  out += ", slop: ";
  json::append_f32(out, q.slop, FloatLayout::kPlain);
  out += ", analyzer: ";
  // Printed even when unset, then as "None".
  dbg(out, q.analyzer);
  out += " } }";
}

void append_text_form(std::string& out, const PrefixQuery& q) { pattern_text(out, "prefix", q); }
void append_text_form(std::string& out, const SuffixQuery& q) { pattern_text(out, "suffix", q); }
void append_text_form(std::string& out, const WildcardQuery& q) {
  pattern_text(out, "wildcard", q);
}

void append_text_form(std::string& out, const FuzzyQuery& q) {
  out += "{ fuzzy: { field: ";
  out += q.field;
  out += ", value: ";
  out += q.value;
  // Negative zero equals zero and is left out; NaN does not and is printed.
  if (!(q.fuzziness == 0.0f)) {
    out += ", fuzziness: ";
    json::append_f32(out, q.fuzziness, FloatLayout::kDebug);
  }
  out += " } }";
}

void append_text_form(std::string& out, const RegexpQuery& q) {
  out += "{ regexp: { field: ";
  out += q.field;
  out += ", value: ";
  append_debug_form(out, q.value);
  // Tests presence, not content: flags set to an empty string are still printed.
  if (q.flags) {
    out += ", flags: ";
    json::append_debug_quoted(out, *q.flags);
  }
  case_insensitive_piece(out, q.case_insensitive);
  // Repeats the default of RegexpQuery::max_determinized_states; change both together.
  if (q.max_determinized_states != 1000) {
    out += ", max_determinized_states: ";
    append_int(out, q.max_determinized_states);
  }
  out += " } }";
}

void append_text_form(std::string& out, const RangeQuery& q) {
  out += "{ range: { field: ";
  out += q.field;
  // Format, relation and time zone are printed only beside at least one bound. Integer bounds gt 1
  // and lt 5 on price give "{ range: { field: price, gt: Integer(1), lt: Integer(5) } }"; a format
  // alone gives just the field.
  if (q.gt || q.gte || q.lt || q.lte) {
    bound_piece(out, ", gt: ", q.gt);
    bound_piece(out, ", gte: ", q.gte);
    bound_piece(out, ", lt: ", q.lt);
    bound_piece(out, ", lte: ", q.lte);
    if (q.format) {
      out += ", format: ";
      json::append_debug_quoted(out, *q.format);
    }
    if (q.relation != RangeRelation::Intersects) {
      out += ", relation: ";
      append_text_form(out, q.relation);
    }
    if (q.time_zone) {
      out += ", time_zone: ";
      json::append_debug_quoted(out, *q.time_zone);
    }
  }
  out += " } }";
}

void append_text_form(std::string& out, const Term& term) {
  // Each accessor is dereferenced only under its own kind. With no default label, compilers can
  // warn when a new kind is not handled.
  switch (term.kind()) {
    case Term::Kind::Boolean:
      out += *term.if_boolean() ? "true" : "false";
      return;
    case Term::Kind::Integer:
      append_int(out, *term.if_integer());
      return;
    case Term::Kind::Double:
      json::append_f64(out, *term.if_double(), FloatLayout::kPlain);
      return;
    case Term::Kind::String:
      out += *term.if_string();
      return;
  }
}

// Upper case as in JSON, while the debug form prints "And" and "Or".
void append_text_form(std::string& out, Operator op) { out += op == Operator::And ? "AND" : "OR"; }

// Same spelling in both forms: "Within", not the JSON "WITHIN".
void append_text_form(std::string& out, RangeRelation relation) {
  append_debug_form(out, relation);
}

// ---- debug form ----

void append_debug_form(std::string& out, const Query& query) {
  // The variant name wraps the record's own name, as in "MatchAll(MatchAllQuery { ... })".
  out += query_variant_name(query.kind());
  out += '(';
  std::visit([&](const auto& q) { append_debug_form(out, q); }, query.as_variant());
  out += ')';
}

void append_debug_form(std::string& out, const MatchAllQuery& q) {
  DebugRecord(out, "MatchAllQuery")("boost", q.boost).end();
}

void append_debug_form(std::string& out, const MatchNoneQuery& q) {
  DebugRecord(out, "MatchNoneQuery")("boost", q.boost).end();
}

void append_debug_form(std::string& out, const BooleanQuery& q) {
  // Unlike the text form, this prints empty lists and a zero minimum_should_match too.
  DebugRecord(out, "BooleanQuery")("minimum_should_match", q.minimum_should_match)("must", q.must)(
      "filter", q.filter)("must_not", q.must_not)("should", q.should)
      .end();
}

void append_debug_form(std::string& out, const QueryStringQuery& q) {
  DebugRecord(out, "QueryStringQuery")("default_field", q.default_field)("query", q.query)(
      "default_operator", q.default_operator)
      .end();
}

void append_debug_form(std::string& out, const TermQuery& q) {
  DebugRecord(out, "TermQuery")("field", q.field)("value", q.value)("boost", q.boost)(
      "case_insensitive", q.case_insensitive)
      .end();
}

void append_debug_form(std::string& out, const MatchQuery& q) {
  // Every field is printed, defaults included; operator_ appears under its JSON key "operator".
  DebugRecord(out, "MatchQuery")("field", q.field)("query", q.query)("analyzer", q.analyzer)(
      "auto_generate_synonyms_phrase_query", q.auto_generate_synonyms_phrase_query)(
      "boost", q.boost)("fuzziness", q.fuzziness)("max_expansions", q.max_expansions)(
      "prefix_length", q.prefix_length)("fuzzy_transpositions", q.fuzzy_transpositions)(
      "fuzzy_rewrite", q.fuzzy_rewrite)("lenient", q.lenient)("operator", q.operator_)(
      "minimum_should_match", q.minimum_should_match)("zero_terms_query", q.zero_terms_query)(
      "cross_fields_strategy", q.cross_fields_strategy)
      .end();
}

void append_debug_form(std::string& out, const PhraseQuery& q) {
  DebugRecord(out, "PhraseQuery")("field", q.field)("query", q.query)("analyzer", q.analyzer)(
      "slop", q.slop)
      .end();
}

void append_debug_form(std::string& out, const PrefixQuery& q) {
  pattern_debug(out, "PrefixQuery", q);
}
void append_debug_form(std::string& out, const SuffixQuery& q) {
  pattern_debug(out, "SuffixQuery", q);
}
void append_debug_form(std::string& out, const WildcardQuery& q) {
  pattern_debug(out, "WildcardQuery", q);
}

void append_debug_form(std::string& out, const FuzzyQuery& q) {
  DebugRecord(out, "FuzzyQuery")("field", q.field)("value", q.value)("fuzziness", q.fuzziness)
      .end();
}

void append_debug_form(std::string& out, const RegexpQuery& q) {
  DebugRecord(out, "RegexpQuery")("field", q.field)("value", q.value)("flags", q.flags)(
      "case_insensitive", q.case_insensitive)("max_determinized_states", q.max_determinized_states)(
      "rewrite", q.rewrite)
      .end();
}

void append_debug_form(std::string& out, const RangeQuery& q) {
  DebugRecord(out, "RangeQuery")("field", q.field)("gt", q.gt)("gte", q.gte)("lt", q.lt)(
      "lte", q.lte)("format", q.format)("relation", q.relation)("time_zone", q.time_zone)("boost",
                                                                                          q.boost)
      .end();
}

void append_debug_form(std::string& out, const Term& term) {
  switch (term.kind()) {
    case Term::Kind::Boolean:
      // Complete with its parenthesis, hence the return; the other kinds break to the shared
      // closing one.
      out += *term.if_boolean() ? "Boolean(true)" : "Boolean(false)";
      return;
    case Term::Kind::Integer:
      out += "Integer(";
      append_int(out, *term.if_integer());
      break;
    case Term::Kind::Double:
      out += "Double(";
      json::append_f64(out, *term.if_double(), FloatLayout::kDebug);
      break;
    case Term::Kind::String:
      out += "String(";
      json::append_debug_quoted(out, *term.if_string());
      break;
  }
  out += ')';
}

void append_debug_form(std::string& out, const Rewrite& rewrite) {
  constexpr std::array<std::string_view, 6> kNames = {"ConstantScore",  "ConstantScoreBoolean",
                                                      "ScoringBoolean", "TopTermsBlendedFreqs",
                                                      "TopTermsBoost",  "TopTerms"};
  out += kNames[static_cast<std::size_t>(rewrite.kind)];
  // has_count() relies on the counted kinds standing last in the enum, and kNames on the same
  // order. TopTermsBoost with 5 prints "TopTermsBoost(5)", ConstantScore just its name.
  if (rewrite.has_count()) {
    out += '(';
    append_int(out, rewrite.count);
    out += ')';
  }
}

void append_debug_form(std::string& out, Operator op) { out += op == Operator::And ? "And" : "Or"; }

void append_debug_form(std::string& out, ZeroTermsQuery z) {
  out += z == ZeroTermsQuery::All ? "All" : "None";
}

void append_debug_form(std::string& out, CrossFieldsStrategy s) {
  constexpr std::array<std::string_view, 5> kNames = {"BestFields", "MostFields", "CrossFields",
                                                      "Phrase", "PhrasePrefix"};
  // Unchecked lookup, so the names must follow the enum's order.
  out += kNames[static_cast<std::size_t>(s)];
}

void append_debug_form(std::string& out, RangeRelation relation) {
  constexpr std::array<std::string_view, 3> kNames = {"Intersects", "Contains", "Within"};
  out += kNames[static_cast<std::size_t>(relation)];
}

void append_debug_form(std::string& out, const TrackTotalHits& t) {
  // Chosen by variant index: 0 is the count, 1 the flag. A count of 100 prints "Integer(100)", the
  // request default "Boolean(false)".
  if (const auto* n = std::get_if<0>(&t.as_variant())) {
    out += "Integer(";
    append_int(out, *n);
  } else {
    out += "Boolean(";
    dbg(out, std::get<1>(t.as_variant()));
  }
  out += ')';
}

void append_debug_form(std::string& out, const ParsedQuery& request) {
  // track_total_hits and query pass through the dbg fallback to their own debug forms, so the
  // whole query tree is printed inside the request.
  DebugRecord(out, "ParsedQuery")("track_total_hits", request.track_total_hits)(
      "from", request.from)("size", request.size)("query", request.query)("explain",
                                                                          request.explain)
      .end();
}

void append_debug_form(std::string& out, const OriginalQuery& original) {
  constexpr std::array<std::string_view, 3> kNames = {"QueryString", "QueryDSL", "SQL"};
  // The names follow OriginalQuery::Kind; the caller's text is quoted inside the parentheses.
  out += kNames[static_cast<std::size_t>(original.kind)];
  out += '(';
  json::append_debug_quoted(out, original.text);
  out += ')';
}

}  // namespace vimo::engine
