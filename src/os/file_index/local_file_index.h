// LocalFileIndex: a file index held in memory by this process, with the same record shapes
// and the same queries as the desktop's indexer. Files are added by hand; nothing is read
// from the disk. For tests and benchmarks of the file search without a session bus.
//
// `add` and `find` may be called from any thread; `find` is const and may run concurrently
// with other finds.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/os/file_index/file_index.h"

struct _TrackerSparqlConnection;

namespace vimo::os {

struct LocalFile {
  std::string path;                       // absolute
  std::optional<std::string> media_type;  // as the indexer would detect it
  std::optional<std::string> text;        // the extracted text, for full-text matches
};

class LocalFileIndex : public FileIndex {
 public:
  // An empty index, or the store's error text.
  static FileIndexResult<std::unique_ptr<LocalFileIndex>> create();
  ~LocalFileIndex() override;

  // Records the files as the desktop indexer would (one batch).
  FileIndexResult<void> add(const std::vector<LocalFile>& files);

  FileIndexResult<std::vector<FileIndexHit>> find(const FileIndexQuery& query,
                                                  std::stop_token stop) const override;

 private:
  explicit LocalFileIndex(_TrackerSparqlConnection* connection) : connection_(connection) {}
  _TrackerSparqlConnection* connection_;  // owned
};

}  // namespace vimo::os
