// The JSON readers of the prefix, suffix, wildcard and regexp queries.
#include "lib/engine/src/search/query/field_keyed_forms.h"

namespace vimo::engine::query_json {

// The type_identity argument carries no data; it only selects the overload, which is also what the
// FieldKeyed concept tests for.
json::Result<PrefixQuery> read_field_keyed(const json::Value& body,
                                           std::type_identity<PrefixQuery>) {
  return read_field_keyed_as<PrefixQuery>(body);
}

json::Result<SuffixQuery> read_field_keyed(const json::Value& body,
                                           std::type_identity<SuffixQuery>) {
  return read_field_keyed_as<SuffixQuery>(body);
}

// The pattern is kept as a Term like any other value; reading does not interpret it.
json::Result<WildcardQuery> read_field_keyed(const json::Value& body,
                                             std::type_identity<WildcardQuery>) {
  return read_field_keyed_as<WildcardQuery>(body);
}

// Takes flags and max_determinized_states besides the shared parameters; the latter accepts -1 but
// refuses a fraction such as 1000.5.
json::Result<RegexpQuery> read_field_keyed(const json::Value& body,
                                           std::type_identity<RegexpQuery>) {
  return read_field_keyed_as<RegexpQuery>(body);
}

}  // namespace vimo::engine::query_json
