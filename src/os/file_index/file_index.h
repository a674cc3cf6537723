// FileIndex: the desktop's file index as the file search sees it. A query names the text
// to look for, whether file contents count, and the folders, exclusions and file types that
// bound the answer; the index answers with matching files, best first. The user's text only
// ever reaches the index as a bound parameter of a prepared statement.
//
// `open_desktop_file_index` talks to the desktop's file indexer over the session bus; a
// local index (local_file_index.h) holds files given to it, for tests and benchmarks.
// Implementations are safe to query from any thread, several queries at once; a query
// returns early with an error when its stop token is signalled.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vimo::os {

enum class FileMatch {
  kName,             // the text occurs in the file name (case-insensitive)
  kNameAndContents,  // ... or its words occur, as one phrase, in the file's indexed text
};

struct FileIndexQuery {
  std::string text;  // REQUIRES: trimmed, not empty
  FileMatch match = FileMatch::kName;
  std::vector<std::string> folders{};     // absolute folders; files under any of them
  std::vector<std::string> excluded{};    // absolute folders whose files are left out
  std::vector<std::string> extensions{};  // without the full stop; empty means any
  std::uint64_t limit = 0;                // most files wanted from each kind of match
};

struct FileIndexHit {
  std::string path;                       // local path of the file
  std::optional<std::string> media_type;  // the type the indexer detected, if any
  bool name_match = false;                // the text occurs in the name
  bool name_prefix = false;               // the name starts with the text
  // The full-text rank of a content match (greater is better, at least 0); 0 otherwise.
  double text_rank = 0;

  friend bool operator==(const FileIndexHit&, const FileIndexHit&) = default;
};

template <class T>
using FileIndexResult = std::expected<T, std::string>;

class FileIndex {
 public:
  virtual ~FileIndex() = default;
  // Name matches come first (prefix matches before the others, then by name), then content
  // matches by rank; a file found both ways appears once, as a name match. At most
  // `limit` of each kind. Errors are texts that say what failed.
  virtual FileIndexResult<std::vector<FileIndexHit>> find(const FileIndexQuery& query,
                                                          std::stop_token stop) const = 0;
  // False when this index cannot exist here at all (the desktop has no file indexer
  // installed), as opposed to one that failed to answer this time.
  virtual bool installed() const { return true; }
};

// The well-known bus name of the desktop's file indexer.
inline constexpr const char* kDesktopFileIndexService = "org.freedesktop.Tracker3.Miner.Files";

// The desktop's file indexer on the session bus. Connects on first use and again after a
// failure; when no bus or no indexer is there, queries fail with a text saying so, at once.
// It counts as installed when the indexer's settings schema is.
std::shared_ptr<FileIndex> open_desktop_file_index();

// Whether the desktop's file indexer is installed here; looked up once.
bool desktop_file_indexer_installed();

}  // namespace vimo::os
