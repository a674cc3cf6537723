/*
 * Answers a search by turning it into one index query and the index's hits into scored documents.
 * The text is trimmed and the configuration loaded first; blank text or an empty folder list ends
 * the search before the index is asked. The index takes a limit but no offset, so it is asked for
 * everything up to the end of the page and the earlier hits are dropped here. Hits keep the
 * index's order; the scores are attached without sorting.
 */
#include "src/extension/built_in/file_search/file_search_source.h"

#include <filesystem>
#include <limits>

#include "lib/common/strings.h"
#include "src/extension/built_in/file_search/config.h"
#include "src/extension/built_in/file_search/file_icon.h"
#include "src/os/host/host_name.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in::file_search");

namespace vimo::extension::file_search {
namespace {

constexpr double kPrefixScore = 1000;
constexpr double kNameScore = 800;
constexpr double kContentsScoreCeiling = 700;

// A prefix match is tested first, so a hit with both name flags set scores 1000. For contents,
// rank / (rank + 1) squeezes an open-ended rank under the ceiling: rank 0 gives 0, rank 1 gives
// 350, rank 9 gives 630. The rank must not be negative; at -1 the divisor would be zero.
double score_of(const os::FileIndexHit& hit) {
  if (hit.name_prefix) return kPrefixScore;
  if (hit.name_match) return kNameScore;
  return kContentsScoreCeiling * hit.text_rank / (hit.text_rank + 1);
}

// Nothing for a path without a folder and a name (the root).
std::optional<common::Document> file_document(const os::FileIndexHit& hit) {
  std::filesystem::path path(hit.path);
  // Also drops a path that ends in a slash, which has no file name, and a bare "notes.txt", which
  // has no parent. "/notes.txt" passes, with "/" as its category.
  if (!path.has_filename() || !path.has_parent_path() || path.parent_path() == path) {
    return std::nullopt;
  }
  common::Document doc;
  doc.id = hit.path;
  doc.source = common::DataSourceReference{"local", std::string(kFileSearchId),
                                           std::string(kFileSearchId), "font_Filesearch"};
  doc.category = path.parent_path().string();
  doc.title = path.filename().string();
  doc.icon = file_icon(hit.path, hit.media_type);
  doc.url = hit.path;
  doc.on_opened = common::OnOpened(common::OnOpenedDocument{hit.path});
  return doc;
}

}  // namespace

search::QuerySource FileSearchSource::get_type() const {
  return search::QuerySource{std::string(search::kLocalSourceType), std::string(kFileSearchId),
                             os::host_name_or(kFileSearchId)};
}

search::SourceResult<search::QueryResponse> FileSearchSource::search_blocking(
    const search::SearchQuery& query, std::stop_token stop) const {
  search::QueryResponse response{get_type(), {}, 0};
  auto entry = query.query_strings.find("query");
  if (entry == query.query_strings.end()) return response;
  std::string_view text = trim_white_space(entry->second);
  if (text.empty()) return response;

  // Loaded only now, because loading may write defaults: a blank search leaves the store
  // untouched.
  ConfigResult<FileSearchConfig> config = load_file_search_config(stores_);
  if (!config) return std::unexpected(search::QuerySourceError::internal(config.error()));
  if (config->search_paths.empty()) return response;
  // Compared by subtraction, which cannot wrap. The plain sum could: from 2 with size 2^64 - 1
  // would come out as a limit of 1.
  if (query.size > std::numeric_limits<std::uint64_t>::max() - query.from) {
    return std::unexpected(
        search::QuerySourceError::internal("from plus size does not fit in 64 bits"));
  }

  os::FileIndexQuery index_query{
      .text = std::string(text),
      .match = config->search_by == SearchBy::kNameAndContents ? os::FileMatch::kNameAndContents
                                                               : os::FileMatch::kName,
      .folders = std::move(config->search_paths),
      .excluded = std::move(config->exclude_paths),
      .extensions = std::move(config->file_types),
      .limit = query.from + query.size,
  };
  os::FileIndexResult<std::vector<os::FileIndexHit>> found =
      index_->find(index_query, std::move(stop));
  if (!found) {
    // Asked only after a failed query, so an index that answers is used whatever it says here.
    if (!index_->installed()) {
      // Not a failure of this search: there is nothing to ask on this desktop. The file
      // search settings say so; the search box shows no partial-results warning for it.
      static std::once_flag said;
      // The flag is shared by all sources in the process, and call_once lets only one of several
      // simultaneous searches write the line.
      std::call_once(said, [&] { LOG_WARN("no desktop file indexer is installed: {}", found.error()); });
      return response;
    }
    LOG_ERROR("searching files for [{}] failed: {}", text, found.error());
    return std::unexpected(search::QuerySourceError::internal(std::move(found.error())));
  }

  // Counts the index's hits before file_document can refuse one. Successive pages therefore
  // neither overlap nor miss a hit as long as the index keeps its order; a refused hit just makes
  // its page shorter.
  std::uint64_t skipped = 0;
  for (const os::FileIndexHit& hit : *found) {
    if (response.hits.size() >= query.size) break;
    if (skipped < query.from) {
      ++skipped;
      continue;
    }
    std::optional<common::Document> doc = file_document(hit);
    if (!doc) continue;
    // An icon theme's file (else the interface's own icon name): the pages may load it.
    if (grants_ != nullptr && doc->icon && doc->icon->starts_with('/')) grants_->grant(*doc->icon);
    response.hits.emplace_back(std::move(*doc), score_of(hit));
  }
  // The number of hits on this page, not of all matches.
  response.total_hits = response.hits.size();
  return response;
}

}  // namespace vimo::extension::file_search
