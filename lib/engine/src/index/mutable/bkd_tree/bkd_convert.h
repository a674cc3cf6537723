// Conversions into BKD keys: document values, query values and range bounds.
//
// Document values (`bkd_value_to_key`): numbers go through num_cast (integers exactly,
// floats truncated toward zero for integer keys, rounded to nearest for f32); a text is
// read as a number (`bkd_document_text_to_key`); a Date gives no key and is skipped; a
// value that does not fit the key type fails with the writer's DocumentParsingError.
//
// Query values, for the `term`, `match` and `phrase` searches (`bkd_query_key`): the same
// rules as document values, except that a number with a fraction gives no key for an
// integer key type: no integer equals it, so the searches answer it with no hits
// (`bkd_fractional_query_value` tells them apart from values that are invalid).
//
// Range bounds (`bkd_bound_key`): a fractional bound on an integer field is rounded toward
// the inside of the range, not toward zero: a lower bound up, an upper bound down, with the
// inclusive flag adjusted, so `gt 2.5` and `gte 2.5` both become `>= 3` and `lt -0.5`
// becomes `<= -1` (or `< 0` where -1 is not a key). Integral bounds and float-field bounds
// keep the flag the query gave. A bound that does not convert at all (NaN or inf on an
// integer field, a number outside the range that num_cast accepts, a text that is no
// number) gives no key; the search then fails as an invalid request.
//
// Texts are read by the grammars of number_text.h: an integer text (a sign and digits) is
// read exactly and gives no key when it does not fit, even beyond 64 bits (it is never read
// again as a float, which would round -9223372036854775809 into range),
// then the float grammar; for f32 and f64 keys the float grammar at the key's own width, so
// a document text and a query text round to the same key. Pure; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/engine/src/document/field_type.h"
#include "lib/engine/src/document/field_value.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/mutable/bkd_tree/mutable_bkd_tree.h"

namespace vimo::engine {

// ---- Document values -------------------------------------------------------------------

// The key of a document text, or none when it is not a number that fits T. Readings in
// order, the first that matches decides: unsigned decimal, signed decimal (integer keys
// only), float literal. Integer readings of an f32/f64 field round to nearest once.
template <BkdKey T>
std::optional<T> bkd_document_text_to_key(std::string_view text);

// The key of a document value for a field of type `field_type`; none for a Date (the write
// succeeds and changes nothing). Fails with StoreError(DocumentParsingError) when the value
// does not fit; Boolean and Object values with StoreError "not implemented", Array values
// with StoreError "until we support Array type natively" (the writer flattens arrays and
// objects first, so these are guards).
template <BkdKey T>
Result<std::optional<T>> bkd_value_to_key(const FieldValue& value, FieldType field_type);

// The same as a one-coordinate point.
template <BkdKey T>
Result<std::optional<std::vector<T>>> bkd_value_to_point(const FieldValue& value,
                                                         FieldType field_type);

// Converts `value` and inserts `doc_id` at it; a value without a key inserts nothing.
// On failure the tree is unchanged.
template <BkdKey T>
Result<void> bkd_insert_value(MutableBkdTree<T>& tree, std::uint32_t doc_id,
                              const FieldValue& value, FieldType field_type);

// ---- Query values ----------------------------------------------------------------------

// The key a query text names for a field of type `field_type`: for integer keys the integer
// grammar of the key's signedness, then the float grammar (truncated toward zero); for f32
// and f64 the float grammar at that width. None when `field_type` is not T's field type.
template <BkdKey T>
std::optional<T> bkd_parse_bound_text(FieldType field_type, std::string_view text);

// The key of a term value (an integer, a double or a text) for exact-value searches.
template <BkdKey T>
std::optional<T> bkd_query_key(FieldType field_type, std::int64_t value);
// Whether a query value is a finite number with a fraction (a text only when it is not an
// integer text and reads as such a float).
bool bkd_fractional_query_value(double value);
bool bkd_fractional_query_value(std::string_view text);
template <BkdKey T>
std::optional<T> bkd_query_key(FieldType field_type, double value);
template <BkdKey T>
std::optional<T> bkd_query_key(FieldType field_type, std::string_view text);

// ---- Range bounds ----------------------------------------------------------------------

enum class BkdBoundSide : std::uint8_t { Lower, Upper };

// A range bound as the tree searches it: `key` and whether a coordinate equal to it
// matches. `point()` is the query point (one coordinate, no doc ids).
template <BkdKey T>
struct BkdBound {
  T key;
  bool inclusive;

  BkdEntry<T> point() const { return bkd_query_point(key); }
  friend bool operator==(const BkdBound&, const BkdBound&) = default;
};

// `side` says which end of the range the bound is; `inclusive` is true for gte/lte and
// false for gt/lt. See the header comment for the rounding rule.
template <BkdKey T>
std::optional<BkdBound<T>> bkd_bound_key(FieldType field_type, std::int64_t value,
                                         BkdBoundSide side, bool inclusive);
template <BkdKey T>
std::optional<BkdBound<T>> bkd_bound_key(FieldType field_type, double value, BkdBoundSide side,
                                         bool inclusive);
template <BkdKey T>
std::optional<BkdBound<T>> bkd_bound_key(FieldType field_type, std::string_view text,
                                         BkdBoundSide side, bool inclusive);

}  // namespace vimo::engine
