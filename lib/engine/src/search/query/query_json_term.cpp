// The JSON readers of the term, phrase and fuzzy queries.
#include "lib/engine/src/search/query/field_keyed_forms.h"

namespace vimo::engine::query_json {

// {"title": 5}, {"field": "title", "value": 5} and {"title": {"value": 5}} all give field title
// with Integer(5).
json::Result<TermQuery> read_field_keyed(const json::Value& body, std::type_identity<TermQuery>) {
  return read_field_keyed_as<TermQuery>(body);
}

// The text sits under query, not value, and must be a string.
json::Result<PhraseQuery> read_field_keyed(const json::Value& body,
                                           std::type_identity<PhraseQuery>) {
  return read_field_keyed_as<PhraseQuery>(body);
}

// Fuzziness is a number here, whereas the match query takes it as a string.
json::Result<FuzzyQuery> read_field_keyed(const json::Value& body, std::type_identity<FuzzyQuery>) {
  return read_field_keyed_as<FuzzyQuery>(body);
}

}  // namespace vimo::engine::query_json
