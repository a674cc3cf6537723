// Codec<T>: the JSON form of T, used by the record binding (lib/json/binding.h, which
// includes this header). The primary template serves types that declare json_record,
// json_enum, json_tagged or json_untagged (through detail::DeclaredCodec); the specialisations below serve the standard
// types. Expected-kind texts in errors follow the usual forms: "a string", "a boolean",
// "u32", "i64", "f64", "a sequence", "a map", "option".
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/json/internal/binding_impl.h"

namespace vimo::json {

// Depends on T so that a static_assert on it fires when a template is instantiated for an
// unsupported type; a plain false could be rejected where the template is defined.
template <class T>
inline constexpr bool kDependentFalse = false;

namespace detail {

// The form a type's declaration (json_record, json_enum, json_tagged, json_untagged) gives.
template <class T>
struct DeclaredCodec {
  // The declarations are tried in the order record, enum, tagged, untagged, and the first one
  // found for T wins. The choice is made at compile time, so the branches not taken are not
  // instantiated for T.
  template <class Src>
  static Result<void> read(Src& src, T& out) {
    if constexpr (detail::HasRecord<T>) {
      // The declaration function has to be usable in a constant expression. Being static, the
      // result is one object for each T, which read_record takes by reference.
      static constexpr auto kDecl = json_record(std::type_identity<T>{});
      return detail::read_record(src, out, kDecl);
    } else if constexpr (detail::HasEnum<T>) {
      static constexpr auto kDecl = json_enum(std::type_identity<T>{});
      return detail::read_enum(src, out, kDecl);
    } else if constexpr (detail::HasTagged<T>) {
      static constexpr auto kDecl = json_tagged(std::type_identity<T>{});
      return detail::read_tagged(src, out, kDecl);
    } else if constexpr (detail::HasUntagged<T>) {
      static constexpr auto kDecl = json_untagged(std::type_identity<T>{});
      return detail::read_untagged(src, out, kDecl);
    } else {
      static_assert(kDependentFalse<T>,
                    "no JSON form: declare json_record/json_enum/json_tagged/json_untagged "
                    "in the type's namespace or specialise vimo::json::Codec");
    }
  }

  // Tests the declarations in the same order as read; if the two orders differed, a type with two
  // declarations would be written in one form and read in another.
  static void write(Writer& w, const T& v) {
    if constexpr (detail::HasRecord<T>) {
      static constexpr auto kDecl = json_record(std::type_identity<T>{});
      detail::write_record(w, v, kDecl);
    } else if constexpr (detail::HasEnum<T>) {
      static constexpr auto kDecl = json_enum(std::type_identity<T>{});
      detail::write_enum(w, v, kDecl);
    } else if constexpr (detail::HasTagged<T>) {
      static constexpr auto kDecl = json_tagged(std::type_identity<T>{});
      detail::write_tagged(w, v, kDecl);
    } else if constexpr (detail::HasUntagged<T>) {
      // Writes the content of the active alternative with nothing to say which one it was. Reading
      // it back gives the first alternative that accepts that JSON, which need not be the one
      // written here.
      std::visit([&](const auto& alt) { Codec<std::decay_t<decltype(alt)>>::write(w, alt); },
                 detail::as_variant(v));
    } else {
      static_assert(kDependentFalse<T>, "no JSON form for this type");
    }
  }
};

}  // namespace detail

// The static read and write are inherited from DeclaredCodec. A specialisation replaces this whole
// struct, so it has to supply both functions itself.
template <class T>
struct Codec : detail::DeclaredCodec<T> {};

template <>
struct Codec<std::string> {
  template <class Src>
  static Result<void> read(Src& src, std::string& out) {
    out = VIMO_TRY(src.read_string("a string"));
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  template <class Src>
  static Result<void> read(Src& src, bool& out) {
    out = VIMO_TRY(src.read_bool("a boolean"));
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

namespace detail {
// Named by width and signedness and not by the C++ type, so two distinct 8-byte signed types both
// give i64 in error texts.
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}
}  // namespace detail

// bool has a specialisation of its own above. Plain char is left to the primary template and so
// has no number form, while signed char and unsigned char are read and written as i8 and u8.
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) struct Codec<I> {
  template <class Src>
  static Result<void> read(Src& src, I& out) {
    constexpr std::string_view kName = detail::integer_name<I>();
    if constexpr (std::is_signed_v<I>) {
      out = static_cast<I>(VIMO_TRY(
          src.read_i64(kName, std::numeric_limits<I>::min(), std::numeric_limits<I>::max())));
    } else {
      out = static_cast<I>(VIMO_TRY(src.read_u64(kName, std::numeric_limits<I>::max())));
    }
    return {};
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
};

template <class F>
requires std::is_floating_point_v<F>
struct Codec<F> {
  template <class Src>
  static Result<void> read(Src& src, F& out) {
    out = static_cast<F>(VIMO_TRY(src.read_f64(sizeof(F) == 4 ? "f32" : "f64")));
    return {};
  }
  static void write(Writer& w, F v) {
    // A four-byte value is handed over as float so that its digits can be shortened as f32.
    // Widened to double first, 0.1f would need 0.10000000149011612 to read back. Other widths go
    // through double.
    if constexpr (sizeof(F) == 4) {
      w.floating(static_cast<float>(v));
    } else {
      w.floating(static_cast<double>(v));
    }
  }
};

// The content of a unit alternative: null.
template <>
struct Codec<std::monostate> {
  template <class Src>
  static Result<void> read(Src& src, std::monostate&) {
    return detail::read_unit(src);
  }
  static void write(Writer& w, std::monostate) { w.null(); }
};

template <>
struct Codec<Value> {
  template <class Src>
  static Result<void> read(Src& src, Value& out) {
    out = VIMO_TRY(src.read_value());
    return {};
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <>
struct Codec<Object> {
  template <class Src>
  static Result<void> read(Src& src, Object& out) {
    // The kind is checked before anything is consumed: as_object below relies on the value being
    // an object, and the error can still describe the token that was found.
    Token t = VIMO_TRY(src.peek());
    if (t != Token::kObject) return std::unexpected(src.unexpected("a map"));
    Value v = VIMO_TRY(src.read_value());
    out = std::move(v.as_object());
    return {};
  }
  static void write(Writer& w, const Object& v) {
    w.begin_object();
    for (const Member& m : v) {
      w.key(m.key);
      w.value(m.value);
    }
    w.end_object();
  }
};

template <>
struct Codec<Number> {
  template <class Src>
  static Result<void> read(Src& src, Number& out) {
    // The same check as for Object, made before as_number is called on the value.
    Token t = VIMO_TRY(src.peek());
    if (t != Token::kNumber) return std::unexpected(src.unexpected("a number"));
    Value v = VIMO_TRY(src.read_value());
    out = v.as_number();
    return {};
  }
  static void write(Writer& w, const Number& v) { w.number(v); }
};

// null (or a missing member) is absent; anything else is the inner type.
template <class T>
struct Codec<std::optional<T>> {
  template <class Src>
  static Result<void> read(Src& src, std::optional<T>& out) {
    // A null is consumed here; any other value stays in place for the inner codec. Because the
    // outer level takes the null, an optional inside an optional reads null as the outer one being
    // absent.
    bool is_null = VIMO_TRY(src.take_null());
    if (is_null) {
      out.reset();
      return {};
    }
    // Reading into a fresh object leaves out as it was when the inner read fails. T therefore has
    // to be default constructible and movable.
    T inner{};
    VIMO_TRY(Codec<T>::read(src, inner));
    out = std::move(inner);
    return {};
  }
  // An absent value becomes null here. A record field flagged kFieldSkipIfAbsent does not get this
  // far, because write_record leaves out its key as well.
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// Adapts a codec of T to std::optional<T> (null or missing: absent), for
// field(...).with_codec<OptionalOf<MyCodec>>() on an optional member.
template <class C>
struct OptionalOf {
  // T is deduced from the optional passed in, while C supplies the form. This lets a member use a
  // codec other than Codec<T> and still treat null as absent.
  template <class Src, class T>
  static Result<void> read(Src& src, std::optional<T>& out) {
    bool is_null = VIMO_TRY(src.take_null());
    if (is_null) {
      out.reset();
      return {};
    }
    T inner{};
    VIMO_TRY(C::read(src, inner));
    out = std::move(inner);
    return {};
  }
  template <class T>
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.null();
    }
  }
};

}  // namespace vimo::json

#include "lib/json/internal/container_codecs.h"
