// The JSON reader of the match query, the kind with the most parameters.
#include "lib/engine/src/search/query/field_keyed_forms.h"

namespace vimo::engine::query_json {

json::Result<MatchQuery> read_field_keyed(const json::Value& body, std::type_identity<MatchQuery>) {
  return read_field_keyed_as<MatchQuery>(body);
}

}  // namespace vimo::engine::query_json
