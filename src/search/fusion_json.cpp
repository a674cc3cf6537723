// The JSON form of the federated search's reply.
#include "lib/json/binding.h"
#include "src/common/document/document_json.h"
#include "src/search/fusion.h"

namespace vimo::search {

// The argument carries no data and serves to pick the overload for a type. The strings are the
// JSON keys, written in this order.
constexpr auto json_record(std::type_identity<QuerySource>) {
  return json::record<QuerySource>("struct QuerySource", json::field("type", &QuerySource::type),
                                   json::field("id", &QuerySource::id),
                                   json::field("name", &QuerySource::name));
}

// An empty `error` or `reason` is written as null and its key stays in place.
constexpr auto json_record(std::type_identity<FailedRequest>) {
  using R = FailedRequest;
  return json::record<R>("struct FailedRequest", json::field("source", &R::source),
                         json::field("status", &R::status), json::field("error", &R::error),
                         json::field("reason", &R::reason));
}

// A hit without a source likewise gets "source": null.
constexpr auto json_record(std::type_identity<QueryHit>) {
  using R = QueryHit;
  return json::record<R>("struct QueryHit", json::field("source", &R::source),
                         json::field("score", &R::score), json::field("document", &R::document));
}

// The elements of both lists are written through the records above.
constexpr auto json_record(std::type_identity<MultiSourceQueryResponse>) {
  using R = MultiSourceQueryResponse;
  return json::record<R>("struct MultiSourceQueryResponse", json::field("failed", &R::failed),
                         json::field("hits", &R::hits), json::field("total_hits", &R::total_hits));
}

// The json:: qualifier matters: an unqualified call would pick this very function and recurse
// without end.
json::Value to_value(const MultiSourceQueryResponse& response) { return json::to_value(response); }

}  // namespace vimo::search
