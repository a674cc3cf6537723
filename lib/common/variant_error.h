// VariantError: the storage and accessors of an error type that is one of several records.
//
// An error type lists its records (each a small struct) in a std::variant and derives from
// VariantError<thatVariant>. The records are usually declared in a plain struct that the
// error type also derives from, so that `Error::NotFound` still names them while the
// variant type is complete before the error type's own body begins:
//
//   struct LookupErrorCases {
//     struct NotFound { std::string key; };
//     struct Corrupt {};
//     using Value = std::variant<NotFound, Corrupt>;
//   };
//   class LookupError : public LookupErrorCases, public VariantError<LookupErrorCases::Value> {
//    public:
//     using VariantError::VariantError;
//     std::string to_string() const;
//   };
//
//   LookupError e = LookupError::NotFound{"k"};  // any record converts implicitly
//   if (const auto* n = e.get_if<LookupError::NotFound>()) ...
//
// Only the records themselves convert: a value that a record could be built from (by
// brace elision, say) does not, so no value lands in a record by accident and converting
// constructors an error type adds of its own never compete with these. A plain value:
// copyable, movable between threads.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace vimo {

namespace detail {
template <class V, class Variant>
inline constexpr bool kIsVariantAlternative = false;
template <class V, class... Ts>
inline constexpr bool kIsVariantAlternative<V, std::variant<Ts...>> = (std::is_same_v<V, Ts> ||
                                                                       ...);
}  // namespace detail

template <class Variant>
class VariantError {
 public:
  template <class V>
  requires detail::kIsVariantAlternative<std::remove_cvref_t<V>, Variant> VariantError(V&& value)
      : value_(std::forward<V>(value)) {}  // NOLINT: implicit

  const Variant& value() const { return value_; }
  // The position of the held record in the variant.
  std::size_t index() const { return value_.index(); }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

 private:
  Variant value_;
};

}  // namespace vimo
