// The in-memory BKD tree of the numeric field index, on its own: for benchmarks and tools
// that measure the tree apart from the engine. Nothing an application does needs it;
// applications include lib/engine/engine.h.
//
// `MutableBkdTree<T>` for the ten key types of src/index/mutable/bkd_tree/bkd_key.h, with
// `mutable_bkd_new`, `mutable_bkd_insert`, `mutable_bkd_delete` and `for_each_in_range`
// (src/index/mutable/bkd_tree/mutable_bkd_tree.h). One thread at a time may change a tree.
#pragma once

#include "lib/engine/src/index/mutable/bkd_tree/mutable_bkd_tree.h"
