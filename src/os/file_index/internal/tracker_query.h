// The queries of the file index over a SPARQL connection to the indexer's store, shared
// by the desktop index (over the session bus) and the local one. Internal to the file
// index: the connection type is only named here, never used.
#pragma once

#include <stop_token>
#include <vector>

#include "src/os/file_index/file_index.h"

struct _TrackerSparqlConnection;

namespace vimo::os::detail {

// The graphs the desktop indexer writes: the file-system records and, for text files,
// the documents' extracted contents.
inline constexpr const char* kFileSystemGraph =
    "http://tracker.api.gnome.org/ontology/v3/tracker#FileSystem";
inline constexpr const char* kDocumentsGraph =
    "http://tracker.api.gnome.org/ontology/v3/tracker#Documents";

// Runs the name query and, when contents count, the full-text query, and merges them as
// FileIndex::find promises. Thread-safe as the connection is.
FileIndexResult<std::vector<FileIndexHit>> find_files(_TrackerSparqlConnection* connection,
                                                      const FileIndexQuery& query,
                                                      std::stop_token stop);

}  // namespace vimo::os::detail
