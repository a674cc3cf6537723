/*
 * Turns log records into checksummed byte frames and back, and keeps a file whose first end_ bytes
 * are whole records. Opening scans the file with decode_records to find end_; a later append
 * writes at that offset and moves it only once the write, and the sync where one is due, has
 * succeeded. With syncing off, append gathers encoded records in pending_, and write_pending puts
 * them in the file ahead of whatever append_all or sync does next. A failure that leaves the
 * file's tail in doubt sets broken_, which makes appends fail until clear has emptied the file.
 */
#include "lib/engine/src/store/disk/write_ahead_log.h"

#include <array>
#include <iterator>
#include <optional>

#include "lib/common/little_endian.h"
#include "lib/common/try.h"

namespace vimo::engine {
namespace {

constexpr std::size_t kHeaderSize = 8;
// A payload longer than this is damage, not a record (a flush record of 64k fields fits).
constexpr std::uint32_t kMaxPayload = 1u << 24;

// Table-driven CRC-32 in the reflected form, one byte per step. The table is built on the first
// call and kept; the local static makes that initialisation thread-safe.
std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : bytes) c = table[(c ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Expects a payload whose checksum already matched. An empty payload, an unknown kind, a field
// that runs short or bytes left over all give nullopt, which ends the log just as a bad checksum
// does.
std::optional<WalRecord> decode_payload(std::string_view payload) {
  LeReader in(std::span(payload.data(), payload.size()));
  std::uint8_t kind = 0;
  if (!in.read(kind)) return std::nullopt;
  WalRecord record;
  if (kind == static_cast<std::uint8_t>(WalRecord::Kind::Create)) {
    record.kind = WalRecord::Kind::Create;
    if (!in.read(record.doc_id)) return std::nullopt;
  } else if (kind == static_cast<std::uint8_t>(WalRecord::Kind::FlushBegin)) {
    record.kind = WalRecord::Kind::FlushBegin;
    std::uint32_t count = 0;
    if (!in.read(count)) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint16_t length = 0;
      // The path length is compared with what remains before here() and skip() touch those bytes,
      // so an oversized length gives nullopt instead of a read past the payload.
      if (!in.read(length) || in.remaining() < length) return std::nullopt;
      std::string path(in.here(), length);
      in.skip(length);
      std::uint64_t generation = 0;
      if (!in.read(generation)) return std::nullopt;
      record.generations.insert_or_assign(std::move(path), generation);
    }
  } else {
    return std::nullopt;
  }
  if (in.remaining() != 0) return std::nullopt;
  return record;
}

// A failed append as the writer reports it: StoreError WALWriteError around the cause.
Error wal_write_error(const Error& cause) {
  if (const auto* io = cause.get_if<Error::IOError>()) {
    return WriterError(
        WriterError::WALWriteError{StorageError{StorageError::WriteError{io->error}}});
  }
  // Only an I/O cause keeps its detail; other causes are reported as Other without it.
  return WriterError(WriterError::WALWriteError{StorageError{StorageError::Other{}}});
}

}  // namespace

// The payload is built first because the header needs its length and checksum. A create record
// comes to 13 bytes: 8 of header, 1 of kind, 4 of id. The map iterates in path order, so equal
// records encode to equal bytes.
std::string encode_wal_record(const WalRecord& record) {
  std::string payload;
  put_le<std::uint8_t>(payload, static_cast<std::uint8_t>(record.kind));
  if (record.kind == WalRecord::Kind::Create) {
    put_le<std::uint32_t>(payload, record.doc_id);
  } else {
    put_le<std::uint32_t>(payload, static_cast<std::uint32_t>(record.generations.size()));
    for (const auto& [path, generation] : record.generations) {
      put_le<std::uint16_t>(payload, static_cast<std::uint16_t>(path.size()));
      payload += path;
      put_le<std::uint64_t>(payload, generation);
    }
  }
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(payload.size()));
  put_le<std::uint32_t>(out, crc32(payload));
  out += payload;
  return out;
}

namespace {

// The records of a log's bytes, up to the first that is cut short or does not check; returns
// where the clean ones end. `out` may be null (only the end is wanted).
std::size_t decode_records(std::string_view bytes, std::vector<WalRecord>* out) {
  std::size_t at = 0;
  // `at` never passes bytes.size(), so the unsigned subtraction cannot wrap. For a 13-byte create
  // record followed by 3 stray bytes, the first pass moves `at` to 13, then 3 < 8 ends the loop
  // and 13 is returned.
  while (bytes.size() - at >= kHeaderSize) {
    const auto length = get_le<std::uint32_t>(bytes, at);
    const auto checksum = get_le<std::uint32_t>(bytes, at + 4);
    if (length > kMaxPayload || bytes.size() - at - kHeaderSize < length) break;
    const std::string_view payload(bytes.data() + at + kHeaderSize, length);
    if (crc32(payload) != checksum) break;
    auto record = decode_payload(payload);
    if (!record) break;
    if (out) out->push_back(std::move(*record));
    at += kHeaderSize + length;
  }
  return at;
}

}  // namespace

Result<std::unique_ptr<WriteAheadLog>> WriteAheadLog::open(FileSystem& fs,
                                                           const std::filesystem::path& path,
                                                           bool sync) {
  std::unique_ptr<WriteAheadLog> log(new WriteAheadLog(VIMO_TRY(fs.open(path)), sync));
  const std::uint64_t size = VIMO_TRY(log->file_->size());
  std::string bytes(static_cast<std::size_t>(size), '\0');
  VIMO_TRY(log->file_->read_exact_at(0, std::span(bytes.data(), bytes.size())));
  const std::size_t at = decode_records(bytes, nullptr);
  log->end_ = at;
  // Appends write at end_, so a leftover tail longer than the next record would leave old bytes
  // behind it. This sync runs even when the log was opened without syncing.
  if (at != size) {
    VIMO_TRY(log->file_->truncate(at));
    VIMO_TRY(log->file_->sync());
  }
  return log;
}

Result<std::vector<WalRecord>> WriteAheadLog::read_records() const {
  std::string bytes(static_cast<std::size_t>(end_), '\0');
  VIMO_TRY(file_->read_exact_at(0, std::span(bytes.data(), bytes.size())));
  std::vector<WalRecord> records;
  // Stopping early is an error here, unlike in open, because these bytes were already checked by
  // open or written by this log.
  if (decode_records(bytes, &records) != end_)
    return std::unexpected(Error::data_corrupted("the write-ahead log changed under its writer"));
  return records;
}

Result<void> WriteAheadLog::append(WalRecord record) {
  // A broken log falls through to append_all, which returns the refusal instead of letting records
  // pile up in pending_.
  if (!sync_ && !broken_) {
    // Kept until the stores write what the creations put (write_pending): the log reaches
    // the file first, one write for many records.
    pending_ += encode_wal_record(record);
    return {};
  }
  std::vector<WalRecord> one;
  one.push_back(std::move(record));
  return append_all(std::move(one));
}

Result<void> WriteAheadLog::append_all(std::vector<WalRecord> records) {
  if (broken_) {
    return std::unexpected(wal_write_error(
        Error(IoError::custom("the write-ahead log refuses writes after a failed sync",
                              std::make_error_code(std::errc::io_error)))));
  }
  if (records.empty()) return {};
  // Buffered records go first to keep the file in append order; this also moves end_, the offset
  // of the write below.
  VIMO_TRY(write_pending());
  std::string bytes;
  for (const WalRecord& record : records) bytes += encode_wal_record(record);
  auto written = file_->write_at(end_, bytes);
  if (written && sync_) {
    written = file_->sync();
    if (!written) broken_ = true;
  }
  if (!written) {
    // end_ has not moved yet, so cutting back to it removes whatever part of these records landed.
    // After a failed sync broken_ stays set even if the cut succeeds.
    if (!file_->truncate(end_)) broken_ = true;
    return std::unexpected(wal_write_error(written.error()));
  }
  end_ += bytes.size();
  if (!sync_) unsynced_ = true;
  return {};
}

Result<void> WriteAheadLog::write_pending() {
  if (pending_.empty()) return {};
  if (auto written = file_->write_at(end_, pending_); !written) {
    // What reached the file is unknown: taken back when possible, and no appends until the
    // log is cleared.
    (void)file_->truncate(end_);
    broken_ = true;
    return std::unexpected(wal_write_error(written.error()));
  }
  end_ += pending_.size();
  pending_.clear();
  unsynced_ = true;
  return {};
}

// A destructor cannot report a failure, so the result is dropped; a caller that must know calls
// write_pending or sync first.
WriteAheadLog::~WriteAheadLog() { (void)write_pending(); }

Result<void> WriteAheadLog::sync() {
  VIMO_TRY(write_pending());
  // Tested after write_pending, which sets the flag when it has just written something.
  if (!unsynced_) return {};
  if (auto ok = file_->sync(); !ok) {
    broken_ = true;
    return std::unexpected(wal_write_error(ok.error()));
  }
  unsynced_ = false;
  return {};
}

Result<void> WriteAheadLog::clear() {
  pending_.clear();
  if (end_ == 0) return {};
  auto ok = file_->truncate(0);
  if (ok && sync_) ok = file_->sync();
  if (!ok) {
    broken_ = true;
    return ok;
  }
  // Reached only once the file has been emptied, so the next append starts at offset 0 and an
  // earlier failure no longer blocks it.
  end_ = 0;
  broken_ = false;
  unsynced_ = false;
  return {};
}

}  // namespace vimo::engine
