// The query sources that bring extensions into the search box.
//
// InstalledExtensionsSource ("extensions"): the enabled, compatible installed extensions
// whose name or alias (or, inside a main extension of type extension, whose parent's name)
// matches the query; only what can be opened (commands, quicklinks, views) is a hit.
// Query strings: `query` (lower-cased; empty counts as none: everything is listed with
// score 0), `datasource` (a type's display text, compared exactly), `main_extension_id`
// (only that main extension is searched). Reads the installed list under its read lock on
// the blocking pool, so changes show in the next search.
//
// ExtensionStoreSource ("Extension Store"): one entry leading to the extension store when
// the query is a piece of "extension store" (any letter case), score 2000.
//
// Both have type "local" and are named after the computer; neither fails.
#pragma once

#include <memory>

#include "src/ports/file_grants.h"
#include "src/extension/management/installed.h"
#include "src/search/blocking_source.h"
#include "src/search/query_source.h"

namespace vimo::extension::management {

class InstalledExtensionsSource : public search::BlockingSearchSource {
 public:
  InstalledExtensionsSource(runtime::Runtime& runtime,
                            std::shared_ptr<const InstalledExtensions> installed,
                            FileGrants* grants = nullptr)
      : BlockingSearchSource(runtime), installed_(std::move(installed)), grants_(grants) {}

  search::QuerySource get_type() const override;

 protected:
  search::SourceResult<search::QueryResponse> search_blocking(const search::SearchQuery& query,
                                                              std::stop_token) const override;

 private:
  std::shared_ptr<const InstalledExtensions> installed_;
  FileGrants* grants_ = nullptr;  // the hits' icon files are granted to the pages
};

class ExtensionStoreSource : public search::SearchSource {
 public:
  search::QuerySource get_type() const override;
  runtime::Task<search::SourceResult<search::QueryResponse>> search(
      search::SearchQuery query) const override;
};

// The hits of the installed extensions in `list` for `query` (the work of
// InstalledExtensionsSource, without the lock).
search::QueryResponse search_installed_extensions(const std::vector<Extension>& list,
                                                  const search::SearchQuery& query,
                                                  search::QuerySource source);

}  // namespace vimo::extension::management
