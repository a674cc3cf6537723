// The reader of a server's search reply: any bytes either read as an envelope of document
// hits or fail with a located message; what reads writes back to a reply that reads again.
#include <string>

#include "src/common/document/document_json.h"
#include "src/server/internal/search_response_json.h"
#include "tests/fuzz/fuzz_check.h"

using namespace vimo;

using Reply = server::SearchResponse<common::Document>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = json::from_text<Reply>(fuzz::as_text(data, size));
  if (!reply) {
    VIMO_FUZZ_CHECK(reply.error().to_string().find(" at line ") != std::string::npos);
    return 0;
  }
  std::size_t hits = reply->hits.hits ? reply->hits.hits->size() : 0;
  std::string written = json::to_text(*reply);
  auto again = json::from_text<Reply>(written);
  VIMO_FUZZ_CHECK(again.has_value());
  VIMO_FUZZ_CHECK(json::to_text(*again) == written);
  VIMO_FUZZ_CHECK(server::hit_sources(std::move(*reply)).size() == hits);
  return 0;
}
