// The federated search behind `query_vimo_fusion`: ask every registered query source (or
// the one named by the query string `querysource`) at once under a time limit, record the
// sources that failed, and merge the hits of the answering ones into one ranked list.
//
// Merging (merge_hits): the stored local weight multiplies the scores of the built-in
// ("local") sources; each source's hits are sorted best first; every source gets a quota of
// max(2, size / sources) places; the remaining places go to the best leftover hits; when
// more than one source answered, the hits are rescored against their titles (rescore.h);
// the list is sorted and cut to `size`.
//
// Each call is independent and keeps nothing; calls may run at the same time on any
// executor. Sources that run out of time are cancelled and left out of the reply.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/value.h"
#include "src/search/query_source.h"

namespace vimo::settings {
class KvStores;
}

namespace vimo::search {

class SearchSourceRegistry;
class ServerFailureHandler;

// One source that failed: `status` is the HTTP status when the failure was a failed
// status, else 0; `error` is the failure's single-line chain text; `reason` is unused.
struct FailedRequest {
  QuerySource source;
  std::uint16_t status = 0;
  std::optional<std::string> error;
  std::optional<std::string> reason;
  friend bool operator==(const FailedRequest&, const FailedRequest&) = default;
};

struct QueryHit {
  std::optional<QuerySource> source;  // always set by the search
  double score = 0;
  common::Document document;
  friend bool operator==(const QueryHit&, const QueryHit&) = default;
};

struct MultiSourceQueryResponse {
  std::vector<FailedRequest> failed;  // in the order the failures arrived
  std::vector<QueryHit> hits;         // best first
  std::uint64_t total_hits = 0;       // sum over every answer received
};

// The JSON form toward the interface: {"failed": [...], "hits": [...], "total_hits": n}.
json::Value to_value(const MultiSourceQueryResponse& response);

// The hits of each answering source, keyed by its descriptor, in the order received.
using HitGroups = std::map<QuerySource, std::vector<QueryHit>>;

// The merge of a multi-source search (see the header comment). `local_weight` is applied
// unless it equals 1.0.
std::vector<QueryHit> merge_hits(HitGroups groups, std::uint64_t size, double local_weight,
                                 std::string_view query);

// What a federated search works with; the references outlive the call.
struct FusionServices {
  SearchSourceRegistry& registry;
  ServerFailureHandler& servers;
  settings::KvStores& stores;  // holds the local weight
};

// The command `query_vimo_fusion`. `timeout_ms` limits every source's search (counted from
// its start); a limit beyond the clock's range means none. Fails only with
// "[querysource] has to be provided if [datasource] is set". Resumes on the caller's
// executor; the searches run on a strand of `executor`.
runtime::Task<std::expected<MultiSourceQueryResponse, std::string>> query_vimo_fusion(
    FusionServices services, runtime::asio::any_io_executor executor, SearchQuery query,
    std::uint64_t timeout_ms);

}  // namespace vimo::search
