// FileSearchSource: the query source "File Search", which answers the search box from the
// desktop's file index. Every search reads the stored configuration afresh (config.h): the
// folders searched and left out, the file types and whether contents count; with no
// search folder it finds nothing. Each hit opens the file; its icon comes from the icon
// theme by the file's content type.
//
// Scores stay within 0 to 1000: 1000 for a name that starts with the text, 800 for a name
// that holds it elsewhere, below 700 for a content match, growing with its full-text
// rank. A search that the index cannot answer (no session bus, the indexer not running)
// fails with the index's error text; on a desktop with no indexer installed it finds
// nothing, without failing.
//
// Registered with the id "File Search" and the type "local"; its name is the computer's
// host name ("File Search" when that cannot be read). Immutable after construction: any
// thread, any number of searches at once. The runtime and the stores outlive the source.
#pragma once

#include <memory>

#include "src/os/file_index/file_index.h"
#include "src/ports/file_grants.h"
#include "src/search/blocking_source.h"
#include "src/settings/kv_store.h"

namespace vimo::extension::file_search {

inline constexpr std::string_view kFileSearchId = "File Search";

class FileSearchSource : public search::BlockingSearchSource {
 public:
  // The icon files of the hits are granted to `grants` (none: not granted, the pages show
  // their own icons).
  FileSearchSource(runtime::Runtime& runtime, settings::KvStores& stores,
                   std::shared_ptr<const os::FileIndex> index, FileGrants* grants = nullptr)
      : BlockingSearchSource(runtime), stores_(stores), index_(std::move(index)), grants_(grants) {}

  search::QuerySource get_type() const override;

 protected:
  // A stopped search ends the index's query early; its answer is dropped.
  search::SourceResult<search::QueryResponse> search_blocking(const search::SearchQuery& query,
                                                              std::stop_token stop) const override;

 private:
  settings::KvStores& stores_;
  std::shared_ptr<const os::FileIndex> index_;
  FileGrants* grants_ = nullptr;
};

}  // namespace vimo::extension::file_search
