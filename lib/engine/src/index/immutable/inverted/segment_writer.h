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
// Runs on the index owner's thread with exclusive access to the field store.
#pragma once

#include <memory>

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

}  // namespace vimo::engine
