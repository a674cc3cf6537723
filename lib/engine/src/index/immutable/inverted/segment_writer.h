// segment_write's work: turns a field store into one immutable segment on disk.
//
// For segment n it writes n.term_dictionary (terms in byte order, ids from 0), n.statistics,
// n.posting (per term a 12-byte header, per posting segment a 10-byte header and its blocks
// with BM25 scores computed from this segment's own statistics) and n.meta, each replacing
// a leftover file of the same name and each synced to stable storage, then opens the new
// segment from them. It does not touch meta.json: publishing the segment is the caller's
// step, taken only after this has succeeded, so a crash or an error leaves at most unlisted
// files that the next attempt overwrites.
//
// merge_segments writes the same four files for several segments made one, in one pass
// over their postings (see below).
//
// Runs on the index owner's thread with exclusive access to the field store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/immutable/inverted/field_store.h"
#include "lib/engine/src/index/immutable/inverted/segment.h"
#include "lib/engine/src/kvstore/file_system.h"

namespace vimo::engine {

// REQUIRES: the store is not empty. The store is left unchanged (its documents stay
// buffered when this fails). Errors: IOError for files that cannot be written or synced,
// FstError from the dictionary builder, and the open errors of InvertedSegment.
Result<std::shared_ptr<const InvertedSegment>> write_segment(FileSystem& fs,
                                                             const FieldStore& store);

// Writes segment `path` (its number `number`) holding every document of `inputs`, as if
// they had been written as one: terms in byte order numbered by rank, the statistics of the
// union and every posting's BM25 score computed again from them. The inputs are read in
// place, front to back, a block or a record at a time, and each term's documents are
// merged by id from its sources and written a block at a time as they are read, so memory
// grows with the number of distinct terms and documents, not with the postings or the
// size of any term. Nothing is published, as with write_segment. Errors: those of reading
// the inputs, DataCorrupted when a document is in two of them, a term's postings are out
// of order or fewer or more than its header counts, or a posting names a document the
// statistics lack, and write_segment's.
// `buffered`, when given, adds the documents of a field store (left unchanged), so that a
// load's last documents join its segments without being written as a segment first.
// `runs` (write_run's files) add their documents too.
// REQUIRES: at least one input, run or buffered document.
Result<std::shared_ptr<const InvertedSegment>> merge_segments(
    FileSystem& fs, const std::filesystem::path& path, std::uint64_t number,
    std::span<const std::shared_ptr<const InvertedSegment>> inputs,
    const FieldStore* buffered = nullptr, std::span<const std::filesystem::path> runs = {});

// A run: a field store's documents written as they are sorted, for a later merge_segments,
// without a dictionary, scores or syncs (an early flush's file: nothing reads it but the
// merge that ends the load, and a run left by a crash is dropped at open). Little-endian:
//
//   body     the document lengths: per document (u32 doc id, u32 length), ascending by id;
//            the terms in byte order: per term (u32 size, its bytes);
//            the postings, per term in the same order: u32 document count, u64 size of
//            what follows, then per document ascending by id: u32 doc id and a block
//            record as a segment stores one (f32 score, here 0, u32 term frequency, then
//            per occurrence u32 position, u32 start offset, u32 end offset, each list
//            ascending)
//   footer   u64 document count, u64 token count, u64 term count, u64 size of the terms,
//            u64 size of the postings, u32 CRC-32C of the body, u32 version (1),
//            u32 CRC-32C of the footer's first 48 bytes, u32 magic "VRUN"
//
// Returns the file's size. REQUIRES: the store is not empty; it is left unchanged.
// Errors: IOError, WriterError "too many tokens".
inline constexpr std::uint32_t kRunMagic = 0x4e555256;  // "VRUN"
inline constexpr std::uint32_t kRunVersion = 1;
inline constexpr std::uint64_t kRunFooterBytes = 56;
Result<std::uint64_t> write_run(FileSystem& fs, const std::filesystem::path& path,
                                const FieldStore& store);

}  // namespace vimo::engine
