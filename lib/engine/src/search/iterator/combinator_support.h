// Shared pieces of the combinators: reaching a child whether it is held through the
// interface (DocIdIteratorPtr) or by value (one concrete iterator type), and folding
// continue points. Internal to the iterator module's headers.
#pragma once

#include <memory>
#include <type_traits>

#include "lib/engine/src/search/iterator/doc_id_iterator.h"

namespace vimo::engine::detail {

template <class T>
struct IsUniquePtr : std::false_type {};
template <class T, class D>
struct IsUniquePtr<std::unique_ptr<T, D>> : std::true_type {};

template <class Child>
DocIdIterator& child_ref(Child& child) {
  if constexpr (IsUniquePtr<Child>::value) {
    return *child;
  } else {
    return child;
  }
}

template <class Child>
const DocIdIterator& child_ref(const Child& child) {
  if constexpr (IsUniquePtr<Child>::value) {
    return *child;
  } else {
    return child;
  }
}

// The smaller of two continue points; absent only when both are.
inline ContinuePoint fold_continue(ContinuePoint a, ContinuePoint b) {
  if (!a) return b;
  if (!b) return a;
  return *a < *b ? a : b;
}

}  // namespace vimo::engine::detail
