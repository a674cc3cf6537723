/*
 * Turns document values, query values and range bounds into the keys of a BKD tree, for integer
 * and float key types alike. Texts are first split into integer texts and float literals, and
 * numbers go through `num_cast`, which yields nothing when the target cannot hold them. An empty
 * result becomes a parsing error on the document side but stays an empty optional on the query
 * side, where the caller decides what it means. Document and query texts share the same low-level
 * readers, so a number that both sides accept lands on the same key.
 */
#include "lib/engine/src/index/mutable/bkd_tree/bkd_convert.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/engine/src/index/mutable/bkd_tree/num_cast.h"
#include "lib/engine/src/index/mutable/bkd_tree/number_text.h"

namespace vimo::engine {
namespace {

template <BkdKey T>
constexpr bool kIsFloat = std::is_floating_point_v<T>;

// A float literal at the key's own width: f32 keys are parsed straight to 32 bits, every
// other key through f64.
template <BkdKey T>
std::optional<T> float_text_to_key(std::string_view text) {
  // Reading through f64 would round twice. For "1.00000005960464477550", just above the middle of
  // 1 and 1 + 2^-23, f64 lands on the middle and the second rounding gives 1 instead of the upper
  // neighbour.
  if constexpr (std::is_same_v<T, float>) {
    return parse_float32_literal(text);
  } else {
    auto v = parse_float64_literal(text);
    if (!v) return std::nullopt;
    // For integer keys this truncates, so "3.7" becomes 3, and it gives none for NaN, infinities
    // and numbers out of range.
    return num_cast<T>(*v);
  }
}

// An integer text (a sign and digits) as an integer key: exact, and none when it does not
// fit T, even when it is beyond 64 bits (it is never read again as a float, which would
// round it into range).
template <BkdKey T>
std::optional<T> integer_text_to_key(std::string_view text) {
  // The unsigned reading comes first because it covers 2^63 and above, which u64 keys need. A text
  // it accepts is settled here: "300" for a u8 key returns none without trying the signed reading.
  if (auto v = parse_unsigned_decimal(text)) return num_cast<T>(*v);
  if (auto v = parse_signed_decimal(text)) return num_cast<T>(*v);
  // Reached by digits that fit neither 64-bit reading, such as "-9223372036854775809".
  return std::nullopt;
}

// The text rule of query values: integer texts exactly, else the float grammar; for an
// integer key a fractional number gives none (no key equals it).
template <BkdKey T>
std::optional<T> query_text_to_key(std::string_view text) {
  if constexpr (kIsFloat<T>) {
    return float_text_to_key<T>(text);
  } else {
    if (is_integer_text(text)) return integer_text_to_key<T>(text);
    auto v = parse_float64_literal(text);
    // "2.5" stops here while "2.0" goes on to become 2. NaN also stops here, as it differs from
    // itself; an infinity equals its own truncation and is refused by `num_cast` below.
    if (!v || std::trunc(*v) != *v) return std::nullopt;
    return num_cast<T>(*v);
  }
}

// Guards the query functions against a key type that is not the field's own: an i32 key asked for
// a BigInt field gives none, even for a value as small as 1.
template <BkdKey T>
bool is_own_field_type(FieldType field_type) {
  return field_type == BkdKeyTraits<T>::field_type;
}

// A finite double bound on an integer key, rounded toward the inside of the range.
template <BkdKey T>
std::optional<BkdBound<T>> integer_bound_from_double(double v, BkdBoundSide side, bool inclusive) {
  // For u8 this lets -0.5 and 255.5 through but stops -2.5 and 256.0. Once past it, a fractional v
  // has at least one neighbouring integer that is a key, and the unchecked dereferences below
  // depend on that.
  if (!num_cast<T>(v)) return std::nullopt;  // NaN, inf, or beyond what truncation accepts
  if (std::trunc(v) == v) return BkdBound<T>{*num_cast<T>(v), inclusive};
  // v lies strictly between two integers, so "> v" is ">= ceil(v)" and "> floor(v)", and
  // "< v" is "<= floor(v)" and "< ceil(v)". One of the two always fits T.
  const double up = std::ceil(v);
  const double down = std::floor(v);
  // The caller's flag plays no part from here on, since no key can equal a fractional bound. A
  // lower 2.5 gives `>= 3`; a lower 255.5 on u8 has no key 256 and falls back to `> 255`, which
  // matches nothing.
  if (side == BkdBoundSide::Lower) {
    if (auto k = num_cast<T>(up)) return BkdBound<T>{*k, true};
    return BkdBound<T>{*num_cast<T>(down), false};
  }
  // An upper 2.5 gives `<= 2`. An upper -0.5 on u8 has no key -1, so it becomes `< 0`, which is
  // empty as well.
  if (auto k = num_cast<T>(down)) return BkdBound<T>{*k, true};
  return BkdBound<T>{*num_cast<T>(up), false};
}

// Carries the whole value and the field type, so that the message can name both.
WriterError parsing_error(const FieldValue& value, FieldType field_type) {
  return WriterError::DocumentParsingError{field_type, value};
}

}  // namespace

// Unlike `query_text_to_key`, this accepts a fraction and truncates it: "3.7" is stored as 3 in an
// i32 field and "-0.5" as 0 in a u8 field.
template <BkdKey T>
std::optional<T> bkd_document_text_to_key(std::string_view text) {
  // The split matters for integer keys. Through f64, "9223372036854775807" would round up to 2^63
  // and no longer fit i64.
  if (is_integer_text(text)) {
    if constexpr (kIsFloat<T>) {
      return float_text_to_key<T>(text);
    } else {
      return integer_text_to_key<T>(text);
    }
  }
  return float_text_to_key<T>(text);
}

// An integer text that overflows is not fractional, so it counts as an invalid value rather than
// as one that merely equals no key.
bool bkd_fractional_query_value(std::string_view text) {
  if (is_integer_text(text)) return false;
  auto v = parse_float64_literal(text);
  return v && bkd_fractional_query_value(*v);
}

// The finite check is needed for NaN, which differs from its own truncation and would otherwise
// pass as a fraction.
bool bkd_fractional_query_value(double value) {
  return std::isfinite(value) && std::trunc(value) != value;
}

// There are three outcomes: a key, success without a key, and an error. Callers must test the
// result first and the optional inside it second.
template <BkdKey T>
Result<std::optional<T>> bkd_value_to_key(const FieldValue& value, FieldType field_type) {
  using Kind = FieldValue::Kind;
  std::optional<T> key;
  switch (value.kind()) {
    case Kind::Text:
      key = bkd_document_text_to_key<T>(*value.get_if<Kind::Text>());
      break;
    // Returns instead of breaking, because an empty `key` after the switch is reported as a
    // parsing error.
    case Kind::Date:
      return std::optional<T>();
    case Kind::Boolean:
    case Kind::Object:
      return std::unexpected(Error(WriterError(WriterError::Error{"not implemented"})));
    case Kind::Array:
      return std::unexpected(
          Error(WriterError(WriterError::Error{"until we support Array type natively"})));
    default:
      // Handles the remaining kinds by payload type. A payload that is not a `BkdNumber` leaves
      // `key` empty and so ends in the parsing error below, just like a number that does not fit.
      std::visit(
          [&key](const auto& payload) {
            using P = std::remove_cvref_t<decltype(payload)>;
            if constexpr (BkdNumber<P>) key = num_cast<T>(payload);
          },
          value.storage());
      break;
  }
  if (!key) return std::unexpected(Error(parsing_error(value, field_type)));
  return key;
}

template <BkdKey T>
Result<std::optional<std::vector<T>>> bkd_value_to_point(const FieldValue& value,
                                                         FieldType field_type) {
  auto key = bkd_value_to_key<T>(value, field_type);
  if (!key) return std::unexpected(std::move(key).error());
  if (!*key) return std::optional<std::vector<T>>();
  return std::optional<std::vector<T>>(std::vector<T>{**key});
}

// The conversion is finished before the tree is touched, so a value that does not convert cannot
// leave a partial insert behind.
template <BkdKey T>
Result<void> bkd_insert_value(MutableBkdTree<T>& tree, std::uint32_t doc_id,
                              const FieldValue& value, FieldType field_type) {
  auto key = bkd_value_to_key<T>(value, field_type);
  if (!key) return std::unexpected(std::move(key).error());
  if (!*key) return {};
  const T point[1] = {**key};
  return mutable_bkd_insert(tree, std::span<const T>(point), doc_id);
}

// For integer keys a fraction gives none instead of being truncated: "255.9" on a Byte field does
// not become 255.
template <BkdKey T>
std::optional<T> bkd_parse_bound_text(FieldType field_type, std::string_view text) {
  if (!is_own_field_type<T>(field_type)) return std::nullopt;
  return query_text_to_key<T>(text);
}

template <BkdKey T>
std::optional<T> bkd_query_key(FieldType field_type, std::int64_t value) {
  if (!is_own_field_type<T>(field_type)) return std::nullopt;
  return num_cast<T>(value);
}

template <BkdKey T>
std::optional<T> bkd_query_key(FieldType field_type, double value) {
  if (!is_own_field_type<T>(field_type)) return std::nullopt;
  // Without this check `num_cast` would truncate 3.7 to 3, and an exact search for 3.7 would hit
  // documents holding 3. NaN and infinities pass the check and are refused by `num_cast` for
  // integer keys.
  if constexpr (!kIsFloat<T>) {
    if (bkd_fractional_query_value(value)) return std::nullopt;
  }
  return num_cast<T>(value);
}

template <BkdKey T>
std::optional<T> bkd_query_key(FieldType field_type, std::string_view text) {
  return bkd_parse_bound_text<T>(field_type, text);
}

// The side is unused, because an integer bound has no fraction to round. A value outside the key's
// range gives none; it is not clamped to the nearest key.
template <BkdKey T>
std::optional<BkdBound<T>> bkd_bound_key(FieldType field_type, std::int64_t value,
                                         BkdBoundSide /*side*/, bool inclusive) {
  auto key = bkd_query_key<T>(field_type, value);
  if (!key) return std::nullopt;
  return BkdBound<T>{*key, inclusive};
}

template <BkdKey T>
std::optional<BkdBound<T>> bkd_bound_key(FieldType field_type, double value, BkdBoundSide side,
                                         bool inclusive) {
  if (!is_own_field_type<T>(field_type)) return std::nullopt;
  if constexpr (kIsFloat<T>) {
    // The dereference relies on `num_cast` having a result for every double when the key is a
    // float: 1e40 becomes infinity for f32 and NaN stays NaN.
    return BkdBound<T>{*num_cast<T>(value), inclusive};
  } else {
    return integer_bound_from_double<T>(value, side, inclusive);
  }
}

template <BkdKey T>
std::optional<BkdBound<T>> bkd_bound_key(FieldType field_type, std::string_view text,
                                         BkdBoundSide side, bool inclusive) {
  if (!is_own_field_type<T>(field_type)) return std::nullopt;
  if constexpr (kIsFloat<T>) {
    auto key = float_text_to_key<T>(text);
    if (!key) return std::nullopt;
    return BkdBound<T>{*key, inclusive};
  } else {
    // An integer text is exact; an integer that does not fit is not read again as a float.
    if (is_integer_text(text)) {
      auto key = integer_text_to_key<T>(text);
      if (!key) return std::nullopt;
      return BkdBound<T>{*key, inclusive};
    }
    // "2.5" as a lower bound gives `>= 3`, exactly as the double 2.5 does, since both end in the
    // same rounding function.
    auto v = parse_float64_literal(text);
    if (!v) return std::nullopt;
    return integer_bound_from_double<T>(*v, side, inclusive);
  }
}

// The templates are defined in this source file, so every function template declared in the header
// needs a line here for other translation units to link against it.
#define VIMO_BKD_CONVERT_INSTANTIATE(T, ...)                                                      \
  template std::optional<T> bkd_document_text_to_key<T>(std::string_view);                        \
  template Result<std::optional<T>> bkd_value_to_key<T>(const FieldValue&, FieldType);            \
  template Result<std::optional<std::vector<T>>> bkd_value_to_point<T>(const FieldValue&,         \
                                                                       FieldType);                \
  template Result<void> bkd_insert_value<T>(MutableBkdTree<T>&, std::uint32_t, const FieldValue&, \
                                            FieldType);                                           \
  template std::optional<T> bkd_parse_bound_text<T>(FieldType, std::string_view);                 \
  template std::optional<T> bkd_query_key<T>(FieldType, std::int64_t);                            \
  template std::optional<T> bkd_query_key<T>(FieldType, double);                                  \
  template std::optional<T> bkd_query_key<T>(FieldType, std::string_view);                        \
  template std::optional<BkdBound<T>> bkd_bound_key<T>(FieldType, std::int64_t, BkdBoundSide,     \
                                                       bool);                                     \
  template std::optional<BkdBound<T>> bkd_bound_key<T>(FieldType, double, BkdBoundSide, bool);    \
  template std::optional<BkdBound<T>> bkd_bound_key<T>(FieldType, std::string_view, BkdBoundSide, \
                                                       bool);

VIMO_BKD_KEY_TYPES(VIMO_BKD_CONVERT_INSTANTIATE)
#undef VIMO_BKD_CONVERT_INSTANTIATE

}  // namespace vimo::engine
