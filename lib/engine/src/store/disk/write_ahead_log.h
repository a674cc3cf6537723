// WriteAheadLog: the index directory's `write_ahead.log`, which makes a created document
// durable before its values reach a flushed field index.
//
// A document's creation logs its id (synced) before it writes the key-value stores; its
// source in `doc_store` is the commit point. A flush logs the published generation of every
// field index (FieldIndex::published_generation) before it flushes them, and empties the
// log once every index has flushed. Opening an index directory replays what the log holds
// (DocumentWriter::recover): a logged document with a source is written again into every
// field index whose generation has not moved past the first flush logged after it; one
// without a source never committed, and its id and key entries are removed.
//
// File layout (little-endian): records one after the other, each
//   u32 payload length, u32 CRC-32 of the payload, payload
// with the payload one of
//   u8 1 (create), u32 doc id
//   u8 2 (flush begin), u32 field count, per field: u16 path length, path bytes,
//        u64 generation
// A record that is cut short or fails its checksum ends the log (a torn last append); it
// is cut off at open so later appends land on a clean end. A missing file is an empty log.
//
// Threads: the owner (the disk store) serialises every call with its exclusive lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/kvstore/file_system.h"

namespace vimo::engine {

inline constexpr std::string_view kWriteAheadLogFileName = "write_ahead.log";

struct WalRecord {
  enum class Kind : std::uint8_t { Create = 1, FlushBegin = 2 };
  Kind kind = Kind::Create;
  std::uint32_t doc_id = 0;                                        // Create
  std::map<std::string, std::uint64_t, std::less<>> generations;  // FlushBegin

  friend bool operator==(const WalRecord&, const WalRecord&) = default;
};

// The encoded record, header included.
std::string encode_wal_record(const WalRecord& record);

class WriteAheadLog {
 public:
  // Opens (creating when missing) the log at `path` and reads its records. `fs` must
  // outlive the log. Without `sync` appends are not synced (for stores whose key-value
  // stores do not sync either: a process crash is still recovered, a power cut may not be).
  static Result<std::unique_ptr<WriteAheadLog>> open(FileSystem& fs,
                                                     const std::filesystem::path& path,
                                                     bool sync = true);

  // Every record in the file, oldest first, read from it (the log keeps none in memory, so
  // a long load's records cost it nothing); records still waiting for write_pending are not
  // in the file yet.
  Result<std::vector<WalRecord>> read_records() const;
  bool empty() const { return end_ == 0 && pending_.empty(); }

  ~WriteAheadLog();

  // Append one record and sync it (unless the log was opened without syncing: then it is
  // kept in memory until write_pending, append_all, sync or the log's end). Failures
  // are StoreError WALWriteError around the cause. A failed write is taken back; after a
  // failed sync the log refuses further appends until it is cleared (what reached the disk
  // is unknown).
  Result<void> append(WalRecord record);
  // Appends `records` in one write and syncs once (unless opened without syncing); the same
  // failure rules as append, for all of them together.
  Result<void> append_all(std::vector<WalRecord> records);
  // Empties the log (truncate and sync).
  Result<void> clear();
  // Forces appends made without a sync to stable storage (nothing to do when every append
  // was synced). A failure is an append's failure: the log refuses appends until cleared.
  Result<void> sync();
  // Writes the records append kept in memory (no sync), before anything that refers to
  // them reaches a file. A failure is an append's failure.
  Result<void> write_pending();

 private:
  WriteAheadLog(std::unique_ptr<File> file, bool sync) : file_(std::move(file)), sync_(sync) {}

  std::unique_ptr<File> file_;
  bool sync_ = true;
  std::uint64_t end_ = 0;
  bool broken_ = false;
  bool unsynced_ = false;  // appended since the last sync (only without `sync`)
  std::string pending_;  // encoded records not written yet (only without `sync`)
};

}  // namespace vimo::engine
