// ErrorRef: a borrowed, type-erased view of an error and its chain of causes.
//
// An error type takes part in chains by offering `std::string to_string() const` (its own
// one-line display text, without causes) and, when it can wrap a lower-level error,
// `std::optional<ErrorRef> cause() const` (or a `cause()` that returns a pointer, null
// meaning none). ErrorRef only borrows: the error it views must outlive it. Cheap to copy;
// any thread may use it while the viewed error is alive and not changed.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

namespace vimo {

class ErrorRef {
 public:
  template <class E>
  requires(!std::is_same_v<std::remove_cvref_t<E>, ErrorRef>)
      ErrorRef(const E& error)  // NOLINT(google-explicit-constructor): a view, like string_view
      : error_(&error), text_(&text_of<E>), cause_(&cause_of<E>) {}

  std::string to_string() const { return text_(error_); }
  std::optional<ErrorRef> cause() const { return cause_(error_); }

 private:
  template <class E>
  static std::string text_of(const void* e) {
    return static_cast<const E*>(e)->to_string();
  }

  template <class E>
  static std::optional<ErrorRef> cause_of(const void* e) {
    const E& error = *static_cast<const E*>(e);
    if constexpr (requires { error.cause(); }) {
      using C = decltype(error.cause());
      if constexpr (std::is_pointer_v<C>) {
        if (const auto* c = error.cause()) return ErrorRef(*c);
        return std::nullopt;
      } else {
        return std::optional<ErrorRef>(error.cause());
      }
    } else {
      return std::nullopt;
    }
  }

  const void* error_;
  std::string (*text_)(const void*);
  std::optional<ErrorRef> (*cause_)(const void*);
};

}  // namespace vimo
