// Record binding: declare a type's JSON form once; its text reader, value reader and writers
// follow from that declaration. Include this header only in .cpp files (it is template-heavy);
// headers that merely hold records need nothing from lib/json.
//
//   struct Sso { std::string url; };
//   struct Server {
//     std::string id;                       // "" when missing
//     std::string name;                     // required
//     bool enabled = true;                  // true when missing
//     std::optional<Health> health;         // null or missing: absent
//     std::optional<std::string> alias;     // left out of the output when absent
//     Sso sso;
//   };
//   enum class Status { kGreen, kYellow, kRed };
//
//   // In the records' own namespace (found by argument-dependent lookup):
//   constexpr auto json_record(std::type_identity<Sso>) {
//     return json::record<Sso>("struct Sso", json::field("url", &Sso::url));
//   }
//   constexpr auto json_record(std::type_identity<Server>) {
//     using json::field;
//     return json::record<Server>("struct Server",
//         field("id", &Server::id).defaulted(),        // missing: keep the initial value
//         field("name", &Server::name),                // missing: "missing field `name`"
//         field("enabled", &Server::enabled).defaulted(),
//         field("health", &Server::health),            // optional: missing in objects is absent,
//                                                      // but the array form needs its element
//         field("alias", &Server::alias).defaulted().skip_if_absent(),
//         field("sso", &Server::sso));
//   }
//   constexpr auto json_enum(std::type_identity<Status>) {
//     return json::enumeration<Status>(
//         {{Status::kGreen, "green"}, {Status::kYellow, "yellow"}, {Status::kRed, "red"}});
//   }
//
//   json::Result<Server> s = json::from_text<Server>(body);   // errors end " at line L column C"
//   json::Result<Server> t = json::from_value<Server>(stored); // same rules, no position
//   std::string text = json::to_text(server);                   // compact, declaration order
//   json::Value v = json::to_value(server);
//
// Reading rules of a record (object form): member names match exactly; unknown members are
// skipped whatever they hold (unless .deny_unknown_fields()); a known member given twice
// fails with "duplicate field `x`"; at the end the first missing required field in
// declaration order fails with "missing field `x`". Optional members (std::optional) take
// null as absent; any other member given null fails with an invalid-type error.
// Array form: the elements are the fields in declaration order; when the array ends early a
// .defaulted() field keeps its initial value and any other fails with "invalid length i,
// expected struct X with N elements"; extra elements fail. Anything but an object or array
// fails with "invalid type: ..., expected struct X".
// Writers put out every member in declaration order, null for an absent optional, except
// .skip_if_absent() members, which are left out when absent.
//
// Other shapes:
//   json_enum      -> enumeration<E>({...}): written as the name string; read from the
//                     string or from {"name": null}; other names fail as unknown variants.
//   json_tagged    -> tagged<V>("OnOpened", {{"Application", VariantKind::kStruct}, ...}) for
//                     V a std::variant or a class derived from one (needed when every
//                     alternative is a standard type, for lookup to find the declaration);
//                     alternatives in order: {"Name": content} (a kUnit alternative, e.g.
//                     std::monostate, is the bare string "Name").
//   json_untagged  -> untagged<V>("Term"): the alternatives are tried in order on the value;
//                     none fits: "data did not match any variant of untagged enum Term".
//   Codec<T>       -> specialise vimo::json::Codec for a type with a hand-written form, or
//                     give one field its own codec with .with_codec<C>(). A codec has
//                       template <class Src> static Result<void> read(Src&, T&);
//                       static void write(Writer&, const T&);
//                     and reads through the source interface of lib/json/source.h.
//
// Standard types: std::string, bool, integers (range-checked: "invalid value: integer
// `256`, expected u8"), float/double, std::optional, std::vector, std::set /
// std::unordered_set, std::map / std::unordered_map with string keys, Value, Object, Number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/json/error.h"
#include "lib/json/reader.h"
#include "lib/json/value.h"
#include "lib/json/value_source.h"
#include "lib/json/writer.h"

namespace vimo::json {

// ---- declarations ----

template <class T>
struct Codec;  // the form of T; specialised below and in lib/json/codec.h

enum FieldFlag : std::uint8_t {
  kFieldDefaulted = 1,     // missing (object or array form): keep the initial value
  kFieldSkipIfAbsent = 2,  // writers leave an absent optional out
};

template <class T, class M, class C>
struct Field {
  using Record = T;
  using Member = M;
  using FieldCodec = C;

  std::string_view name;
  M T::*member;
  std::uint8_t flags = 0;

  constexpr Field defaulted() const {
    return {name, member, std::uint8_t(flags | kFieldDefaulted)};
  }
  constexpr Field skip_if_absent() const {
    return {name, member, std::uint8_t(flags | kFieldSkipIfAbsent)};
  }
  template <class C2>
  constexpr Field<T, M, C2> with_codec() const {
    return {name, member, flags};
  }
};

template <class T, class M>
constexpr Field<T, M, Codec<M>> field(std::string_view name, M T::*member) {
  return {name, member, 0};
}

template <class T, class... Fs>
struct Record {
  std::string_view name;  // the expected-kind text, e.g. "struct Server"
  std::tuple<Fs...> fields;
  bool deny_unknown = false;

  // Unknown members fail with "unknown field `x`, expected one of `a`, `b`".
  constexpr Record deny_unknown_fields() const { return {name, fields, true}; }
};

template <class T, class... Fs>
constexpr Record<T, Fs...> record(std::string_view name, Fs... fields) {
  static_assert((std::is_same_v<typename Fs::Record, T> && ...), "fields of another type");
  return {name, std::tuple<Fs...>(fields...), false};
}

template <class E, std::size_t N>
struct Enumeration {
  std::array<E, N> values;
  std::array<std::string_view, N> names;
};

template <class E, std::size_t N>
constexpr Enumeration<E, N> enumeration(const std::pair<E, std::string_view> (&entries)[N]) {
  Enumeration<E, N> e{};
  for (std::size_t i = 0; i < N; ++i) {
    e.values[i] = entries[i].first;
    e.names[i] = entries[i].second;
  }
  return e;
}

enum class VariantKind : std::uint8_t {
  kUnit,     // no content: the bare name, or {"Name": null}
  kNewtype,  // content read by the alternative's codec
  kStruct,   // content is a record (declare its name as "struct variant Enum::Name")
};

namespace detail {
template <class... A>
std::variant<A...>& as_variant(std::variant<A...>& v);
template <class V>
using VariantOf = std::remove_cvref_t<decltype(as_variant(std::declval<V&>()))>;
}  // namespace detail

template <class V, std::size_t N>
struct Tagged {
  std::string_view name;
  std::array<std::string_view, N> names;
  std::array<VariantKind, N> kinds;
};

template <class V, std::size_t N>
constexpr Tagged<V, N> tagged(std::string_view name,
                              const std::pair<std::string_view, VariantKind> (&alts)[N]) {
  static_assert(std::variant_size_v<detail::VariantOf<V>> == N, "one name per alternative");
  Tagged<V, N> t{name, {}, {}};
  for (std::size_t i = 0; i < N; ++i) {
    t.names[i] = alts[i].first;
    t.kinds[i] = alts[i].second;
  }
  return t;
}

template <class V>
struct Untagged {
  std::string_view name;
};

template <class V>
constexpr Untagged<V> untagged(std::string_view name) {
  return {name};
}

}  // namespace vimo::json

#include "lib/json/codec.h"
#include "lib/json/internal/binding_impl.h"

namespace vimo::json {

// ---- compiled once ----

// The reader and writer of a declared type T, compiled in one source file only. Without it
// every file that reads or writes T, or a record holding T, compiles T's reader and writer
// (and those of everything T holds) again. The header that declares T's form marks it, at
// global namespace scope after the declaration:
//
//   VIMO_JSON_COMPILED_ONCE(common::Document);   // T named from inside vimo::json
//
// and exactly one source file of T's library, which includes that header, compiles it:
//
//   VIMO_JSON_COMPILE_HERE(common::Document);
template <class T>
struct CompiledCodec {
  static Result<void> read(TextSource& src, T& out);
  static Result<void> read(ValueSource& src, T& out);
  static void write(Writer& w, const T& v);
};

template <class T>
Result<void> CompiledCodec<T>::read(TextSource& src, T& out) {
  return detail::DeclaredCodec<T>::read(src, out);
}

template <class T>
Result<void> CompiledCodec<T>::read(ValueSource& src, T& out) {
  return detail::DeclaredCodec<T>::read(src, out);
}

template <class T>
void CompiledCodec<T>::write(Writer& w, const T& v) {
  detail::DeclaredCodec<T>::write(w, v);
}

}  // namespace vimo::json

#define VIMO_JSON_COMPILED_ONCE(T)                      \
  namespace vimo::json {                                \
  template <>                                           \
  struct Codec<T> : CompiledCodec<T> {};                \
  extern template struct CompiledCodec<T>;              \
  }                                                     \
  static_assert(true, "a semicolon follows the macro")

#define VIMO_JSON_COMPILE_HERE(T)           \
  namespace vimo::json {                    \
  template struct CompiledCodec<T>;         \
  }                                         \
  static_assert(true, "a semicolon follows the macro")

namespace vimo::json {

// ---- entry points ----

// Reads a T from the source's next value (for codecs that nest other types).
template <class T, class Src>
Result<void> read(Src& src, T& out) {
  auto r = Codec<T>::read(src, out);
  if (!r) return std::unexpected(src.located(std::move(r).error()));
  return {};
}

// Reads one T that fills `text` (whitespace around it allowed).
template <class T>
Result<T> from_text(std::string_view text) {
  TextSource src(text);
  T out{};
  if (auto r = read(src, out); !r) return std::unexpected(std::move(r).error());
  if (auto r = src.finish(); !r) return std::unexpected(std::move(r).error());
  return out;
}

template <class T>
Result<T> from_value(const Value& value) {
  ValueSource src(value);
  T out{};
  if (auto r = Codec<T>::read(src, out); !r) return std::unexpected(std::move(r).error());
  return out;
}

template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <class T>
std::string to_text(const T& v, Style style = Style::kCompact) {
  std::string out;
  Writer w(out, style);
  Codec<T>::write(w, v);
  return out;
}

// The value the writer's output reads back as (member order kept).
template <class T>
Value to_value(const T& v) {
  // The writers' output always parses; null only guards against a broken codec.
  return parse(to_text(v)).value_or(Value());
}

}  // namespace vimo::json
