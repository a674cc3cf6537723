// The reading and writing algorithms behind lib/json/binding.h: records, enumerations,
// externally tagged and untagged variants. Included by binding.h only.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/common/try.h"
#include "lib/json/error.h"
#include "lib/json/source.h"
#include "lib/json/value.h"
#include "lib/json/value_source.h"
#include "lib/json/writer.h"

namespace vimo::json::detail {

// The declarations are found by argument-dependent lookup in the type's namespace.
template <class T>
concept HasRecord = requires {
  json_record(std::type_identity<T>{});
};
// type_identity names T without needing a value of it, and as a template argument T still brings
// its own namespace into the lookup.
template <class T>
concept HasEnum = requires {
  json_enum(std::type_identity<T>{});
};
template <class T>
concept HasTagged = requires {
  json_tagged(std::type_identity<T>{});
};
template <class T>
concept HasUntagged = requires {
  json_untagged(std::type_identity<T>{});
};

// Matches std::optional itself; a class derived from it counts as an ordinary member.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

std::string with_elements(std::string_view name, std::size_t count);

// Variant declarations accept a std::variant or a class derived from one (a class gives the
// type its own namespace, so its declaration is found even when every alternative is a
// standard type).
template <class... A>
std::variant<A...>& as_variant(std::variant<A...>& v) {
  // For a derived class the parameter binds to its variant base, so what is emplaced through this
  // reference changes the caller's own object.
  return v;
}
template <class... A>
const std::variant<A...>& as_variant(const std::variant<A...>& v) {
  return v;
}

// Stamps the source position on errors that have none (text sources only).
template <class Src>
Result<void> locate(Src& src, Result<void> r) {
  if (!r) return std::unexpected(src.located(std::move(r).error()));
  return r;
}

// Null is the one accepted form; any other value is reported as a type error expecting a unit.
template <class Src>
Result<void> read_unit(Src& src) {
  bool is_null = VIMO_TRY(src.take_null());
  if (!is_null) return std::unexpected(src.unexpected("unit"));
  return {};
}

// ---- records ----

template <class... Fs>
constexpr std::array<std::string_view, sizeof...(Fs)> field_names(const std::tuple<Fs...>& fs) {
  // Keeps the tuple's order, so an index into the names is also the index of the field.
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(Fs)>{f.name...}; }, fs);
}

template <class Src, class T, class F>
Result<void> read_one_field(Src& src, T& out, const F& f) {
  // The codec comes from the field and not from the member's type, which is how a field can use a
  // codec of its own. The position is stamped here, before the source moves on.
  return locate(src, F::FieldCodec::read(src, out.*f.member));
}

template <class Src, class T, class Rec, std::size_t... I>
Result<void> read_field_at(Src& src, T& out, const Rec& rec, std::size_t idx,
                           std::index_sequence<I...>) {
  // Turns the run-time idx into a compile-time tuple index. The fold stops at the matching field,
  // and the comma operator makes that step true even if the read failed, so the outcome is carried
  // by r alone.
  Result<void> r;
  (void)((idx == I ? (r = read_one_field(src, out, std::get<I>(rec.fields)), true) : false) || ...);
  return r;
}

// Accepts the members in any order. For each key the source must be driven in a fixed sequence:
// next_key, key_colon, then the value read or skipped. Fields that were not met are settled after
// the loop. On an error, out may already hold some of the fields.
template <class Src, class T, class... Fs>
Result<void> read_record_object(Src& src, T& out, const Record<T, Fs...>& rec) {
  constexpr std::size_t kN = sizeof...(Fs);
  constexpr auto kSeq = std::index_sequence_for<Fs...>{};
  const auto names = field_names(rec.fields);
  VIMO_TRY(src.enter_object());
  std::array<bool, kN> seen{};
  std::string key;
  while (true) {
    bool more = VIMO_TRY(src.next_key(key));
    if (!more) break;
    std::size_t idx = 0;
    while (idx < kN && names[idx] != key) ++idx;
    // With deny_unknown the unknown key fails before its value is touched. Otherwise the value
    // still has to be skipped, or the next call to next_key would start in the middle of this
    // member.
    if (idx == kN) {
      if (rec.deny_unknown) return std::unexpected(src.located(Error::unknown_field(key, names)));
      VIMO_TRY(src.key_colon());
      VIMO_TRY(src.skip_value());
      continue;
    }
    // Applies to declared fields; an unknown key may be repeated. The value read first is already
    // in out at this point.
    if (seen[idx]) return std::unexpected(src.located(Error::duplicate_field(names[idx])));
    seen[idx] = true;
    VIMO_TRY(src.key_colon());
    VIMO_TRY(read_field_at(src, out, rec, idx, kSeq));
  }
  // Held back until the missing fields are known, so a missing field is reported in preference to
  // an error from closing the object.
  auto end = src.leave_object();
  // Fields not met: optional ones become absent, defaulted ones keep their initial value,
  // and the first other one in declaration order is missing.
  std::optional<Error> missing;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&](const auto& fd) {
              using M = typename std::decay_t<decltype(fd)>::Member;
              if (!seen[i]) {
                // Tested before the optional case, so an optional field that is also defaulted
                // keeps its initial value and is not reset.
                if (fd.flags & kFieldDefaulted) {
                } else if constexpr (IsOptional<M>::value) {
                  (out.*fd.member).reset();
                } else if (!missing) {
                  missing = Error::missing_field(fd.name);
                }
              }
              // Has to run for met and unmet fields alike, to stay in step with seen.
              ++i;
            }(f),
            ...);
      },
      rec.fields);
  if (missing) return std::unexpected(src.located(std::move(*missing)));
  return end;
}

// Takes elements by position, in declaration order, with no names involved. The lambda returns
// false to stop the fold and leaves the reason in status.
template <class Src, class T, class... Fs>
Result<void> read_record_array(Src& src, T& out, const Record<T, Fs...>& rec) {
  VIMO_TRY(src.enter_array());
  Result<void> status;
  std::size_t i = 0;
  auto one = [&](const auto& fd) -> bool {
    auto more = src.next_element();
    if (!more) {
      status = std::unexpected(std::move(more).error());
      return false;
    }
    if (!*more) {
      // Once the array has ended, trailing defaulted fields keep their initial values. An optional
      // field without that flag is not spared, unlike in the object form, and gives an invalid
      // length.
      if (fd.flags & kFieldDefaulted) {
        ++i;
        return true;
      }
      (void)src.leave_array();
      status = std::unexpected(
          src.located(Error::invalid_length(i, with_elements(rec.name, sizeof...(Fs)))));
      return false;
    }
    status = read_one_field(src, out, fd);
    ++i;
    return status.has_value();
  };
  // The fold runs left to right and stops at the first false, so no field is read after a failure.
  bool ok = std::apply([&](const auto&... f) { return (one(f) && ...); }, rec.fields);
  if (!ok) return status;
  return src.leave_array();
}

template <class Src, class T, class... Fs>
Result<void> read_record(Src& src, T& out, const Record<T, Fs...>& rec) {
  // peek leaves the token in place, so the reader chosen next still sees the opening bracket or
  // brace.
  Token t = VIMO_TRY(src.peek());
  if (t == Token::kObject) return read_record_object(src, out, rec);
  if (t == Token::kArray) return read_record_array(src, out, rec);
  return std::unexpected(src.unexpected(rec.name));
}

template <class T, class... Fs>
void write_record(Writer& w, const T& v, const Record<T, Fs...>& rec) {
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&](const auto& fd) {
              using F = std::decay_t<decltype(fd)>;
              if constexpr (IsOptional<typename F::Member>::value) {
                // The return leaves only the lambda for this field; the fold goes on with the next
                // one. The outer test has to be made at compile time because has_value exists on
                // optional members alone.
                if ((fd.flags & kFieldSkipIfAbsent) && !(v.*fd.member).has_value()) return;
              }
              w.key(fd.name);
              F::FieldCodec::write(w, v.*fd.member);
            }(f),
            ...);
      },
      rec.fields);
  w.end_object();
}

// ---- enumerations ----

template <class Src, class E, std::size_t N>
Result<void> read_enum(Src& src, E& out, const Enumeration<E, N>& decl) {
  // The name may arrive as a bare string or as the key of an object, so "A" and {"A": null} read
  // as the same value.
  VariantHead head = VIMO_TRY(src.enter_variant());
  std::size_t idx = 0;
  while (idx < N && decl.names[idx] != head.name) ++idx;
  if (idx == N) {
    return std::unexpected(src.located(Error::unknown_variant(head.name, decl.names)));
  }
  if (head.is_object) {
    VIMO_TRY(src.key_colon());
    VIMO_TRY(read_unit(src));
    VIMO_TRY(src.leave_variant(head));
  }
  // Assigned last, so a failure above leaves out unchanged.
  out = decl.values[idx];
  return {};
}

template <class E, std::size_t N>
void write_enum(Writer& w, E v, const Enumeration<E, N>& decl) {
  // The first match is written. If two names share one value, both can be read but the earlier one
  // is what gets written.
  for (std::size_t i = 0; i < N; ++i) {
    if (decl.values[i] == v) {
      w.string(decl.names[i]);
      return;
    }
  }
  w.null();  // a value outside the declaration: nothing else to write
}

// ---- externally tagged variants ----

template <class Src, class V, class D, std::size_t... I>
Result<void> read_tagged_content(Src& src, V& out, const D& decl, std::size_t idx,
                                 std::index_sequence<I...>) {
  Result<void> r;
  auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    using Alt = std::variant_alternative_t<K, V>;
    // A plain run-time test, so both branches are compiled for each alternative: even a unit one
    // needs a Codec and a default constructor.
    if (decl.kinds[K] == VariantKind::kUnit) {
      r = read_unit(src);
      if (r) out.template emplace<K>();
    } else {
      // Read into a temporary, so a failure leaves the previous alternative of out in place.
      Alt alt{};
      r = locate(src, Codec<Alt>::read(src, alt));
      if (r) out.template emplace<K>(std::move(alt));
    }
  };
  (void)((idx == I ? (one(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  return r;
}

// The fold compiles an emplace for each I, so each of these alternatives must be default
// constructible, though just the one at idx is built.
template <class V, std::size_t... I>
void emplace_unit(V& out, std::size_t idx, std::index_sequence<I...>) {
  (void)((idx == I ? (out.template emplace<I>(), true) : false) || ...);
}

// The position of a name in the declaration is also the index of its alternative, so the two
// orders must agree. A bare string selects a unit alternative; the object form holds the content
// under the name, and for a unit alternative that content is null.
template <class Src, class T, std::size_t N>
Result<void> read_tagged(Src& src, T& whole, const Tagged<T, N>& decl) {
  constexpr auto kSeq = std::make_index_sequence<N>{};
  auto& out = as_variant(whole);
  VariantHead head = VIMO_TRY(src.enter_variant());
  std::size_t idx = 0;
  while (idx < N && decl.names[idx] != head.name) ++idx;
  if (idx == N) {
    return std::unexpected(src.located(Error::unknown_variant(head.name, decl.names)));
  }
  if (!head.is_object) {
    // A bare name carries no content, so it cannot stand for a struct or newtype alternative.
    if (decl.kinds[idx] != VariantKind::kUnit) {
      return std::unexpected(src.located(Error::invalid_type(
          "unit variant",
          decl.kinds[idx] == VariantKind::kStruct ? "struct variant" : "newtype variant")));
    }
    emplace_unit(out, idx, kSeq);
    return {};
  }
  VIMO_TRY(src.key_colon());
  VIMO_TRY(read_tagged_content(src, out, decl, idx, kSeq));
  return src.leave_variant(head);
}

template <class T, std::size_t N>
void write_tagged(Writer& w, const T& whole, const Tagged<T, N>& decl) {
  const auto& v = as_variant(whole);
  std::visit(
      [&](const auto& alt) {
        using Alt = std::decay_t<decltype(alt)>;
        // Taken from the variant and not worked out from the type, so two alternatives of the same
        // type keep their separate names.
        std::size_t idx = v.index();
        if (decl.kinds[idx] == VariantKind::kUnit) {
          w.string(decl.names[idx]);
          return;
        }
        w.begin_object();
        w.key(decl.names[idx]);
        Codec<Alt>::write(w, alt);
        w.end_object();
      },
      v);
}

// ---- untagged variants ----

template <class V, std::size_t... I>
bool read_untagged_alternatives(const Value& value, V& out, std::index_sequence<I...>) {
  auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    using Alt = std::variant_alternative_t<K, V>;
    // A new source and a new object for each attempt, so a failed one leaves neither a read
    // position nor half-filled members to the next.
    ValueSource vs(value);
    Alt alt{};
    if (!Codec<Alt>::read(vs, alt)) return false;
    out.template emplace<K>(std::move(alt));
    return true;
  };
  // Tried in declaration order, and the first success ends the search. A string alternative placed
  // before an enumeration would take each string, so the narrower type has to come first.
  return (one(std::integral_constant<std::size_t, I>{}) || ...);
}

template <class Src, class T>
Result<void> read_untagged(Src& src, T& whole, const Untagged<T>& decl) {
  // The source can be read just once, so the whole value is stored first and the attempts run on
  // that copy. Their own errors are dropped; if none fits, out is unchanged and a single error
  // names the type.
  Value value = VIMO_TRY(src.read_value());
  auto& out = as_variant(whole);
  using V = std::remove_cvref_t<decltype(out)>;
  if (read_untagged_alternatives(value, out, std::make_index_sequence<std::variant_size_v<V>>{})) {
    return {};
  }
  return std::unexpected(src.located(
      Error::custom("data did not match any variant of untagged enum " + std::string(decl.name))));
}

}  // namespace vimo::json::detail
