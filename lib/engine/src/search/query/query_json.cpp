// The JSON reader of the query language, built on the record binding of lib/json: every
// record declares its fields once; the field-keyed kinds read their three forms in the
// query_json_*.cpp files (query_json_forms.h).
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/common/try.h"
#include "lib/engine/src/search/query/query.h"
#include "lib/engine/src/search/query/query_json_forms.h"
#include "lib/json/binding.h"

namespace vimo::json {

// Chosen for the kinds that have a read_field_keyed overload; the other kinds go through the
// records below. Src is a template parameter, so the same code serves JSON text and an already
// parsed value.
template <class Q>
requires engine::query_json::FieldKeyed<Q>
struct Codec<Q> {
  template <class Src>
  static Result<void> read(Src& src, Q& out) {
    // Peeking leaves the token unread, so ["title", 1] is refused here with a message naming the
    // wanted map, before any form is tried.
    Token t = VIMO_TRY(src.peek());
    if (t != Token::kObject) {
      return std::unexpected(src.unexpected("a JSON map that can be parsed to the query"));
    }
    // The field name is itself a key, so the form can't be told until the keys are known; the body
    // is therefore read whole first.
    Value body = VIMO_TRY(src.read_value());
    auto q = engine::query_json::read_field_keyed(body, std::type_identity<Q>{});
    // Errors from the value tree carry no position. The source adds its own, which is now the end
    // of the body: {"term": {"a": 1, "b": 2}} reports column 25, its closing brace.
    if (!q) return std::unexpected(src.located(std::move(q).error()));
    out = std::move(*q);
    return {};
  }
};

}  // namespace vimo::json

namespace vimo::engine {

// ---- plain records ----

constexpr auto json_record(std::type_identity<MatchAllQuery>) {
  // A missing boost keeps the member's initial value. The codec reads the number's own digits,
  // avoiding a second rounding through double.
  return json::record<MatchAllQuery>(
      "struct MatchAllQuery",
      json::field("boost", &MatchAllQuery::boost).with_codec<query_json::F32Codec>().defaulted());
}
constexpr auto json_record(std::type_identity<MatchNoneQuery>) {
  return json::record<MatchNoneQuery>(
      "struct MatchNoneQuery",
      json::field("boost", &MatchNoneQuery::boost).with_codec<query_json::F32Codec>().defaulted());
}
// Field order is also the order of the array form: [7, [{"match_none": {}}]] sets
// minimum_should_match to 7 and fills must. The clause lists hold Query values, so reading
// recurses through json_tagged.
constexpr auto json_record(std::type_identity<BooleanQuery>) {
  using B = BooleanQuery;
  return json::record<B>("struct BooleanQuery",
                         json::field("minimum_should_match", &B::minimum_should_match).defaulted(),
                         json::field("must", &B::must).defaulted(),
                         json::field("filter", &B::filter).defaulted(),
                         json::field("must_not", &B::must_not).defaulted(),
                         json::field("should", &B::should).defaulted());
}
// Only query is required; an array must therefore reach its second element.
constexpr auto json_record(std::type_identity<QueryStringQuery>) {
  using Q = QueryStringQuery;
  return json::record<Q>("struct QueryStringQuery",
                         json::field("default_field", &Q::default_field).defaulted(),
                         json::field("query", &Q::query),
                         json::field("default_operator", &Q::default_operator).defaulted());
}
// Here the field name is the value of an ordinary "field" key, so {"age": {"gte": 18}} fails with
// a missing field. The bounds, format and time_zone may be absent or null without being marked
// defaulted.
constexpr auto json_record(std::type_identity<RangeQuery>) {
  using R = RangeQuery;
  return json::record<R>(
      "struct RangeQuery", json::field("field", &R::field), json::field("gt", &R::gt),
      json::field("gte", &R::gte), json::field("lt", &R::lt), json::field("lte", &R::lte),
      json::field("format", &R::format), json::field("relation", &R::relation).defaulted(),
      json::field("time_zone", &R::time_zone),
      json::field("boost", &R::boost).with_codec<query_json::F32Codec>().defaulted());
}

// Entries hold a name and a shape but no type, so their order must match the alternatives of
// Query. Being newtypes, they need a body: a bare "match_all" string is refused.
constexpr auto json_tagged(std::type_identity<Query>) {
  using json::VariantKind;
  constexpr auto kN = VariantKind::kNewtype;
  return json::tagged<Query>("Query", {{"match_all", kN},
                                       {"match_none", kN},
                                       {"bool", kN},
                                       {"query_string", kN},
                                       {"term", kN},
                                       {"match", kN},
                                       {"phrase", kN},
                                       {"prefix", kN},
                                       {"fuzzy", kN},
                                       {"suffix", kN},
                                       {"wildcard", kN},
                                       {"regexp", kN},
                                       {"range", kN}});
}

// Unknown keys are refused here, while a bool body skips them. With each field defaulted, both {}
// and [] read as a default request.
constexpr auto json_record(std::type_identity<ParsedQuery>) {
  using P = ParsedQuery;
  return json::record<P>("struct ParsedQuery",
                         json::field("track_total_hits", &P::track_total_hits).defaulted(),
                         json::field("from", &P::from).defaulted(),
                         json::field("size", &P::size).defaulted(),
                         json::field("query", &P::query).defaulted(),
                         json::field("explain", &P::explain).defaulted())
      .deny_unknown_fields();
}

// The text must hold one value and nothing more: "{} x" fails on the trailing characters.
json::Result<ParsedQuery> read_parsed_query(std::string_view text) {
  return json::from_text<ParsedQuery>(text);
}

json::Result<Query> read_query(std::string_view text) { return json::from_text<Query>(text); }

// Uses the same binding as the text reader, so a subtree parsed earlier gives the same query as
// its text.
json::Result<Query> read_query_value(const json::Value& value) {
  return json::from_value<Query>(value);
}

}  // namespace vimo::engine
