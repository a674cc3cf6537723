// Codecs of the standard containers: sequences (std::vector, std::set, std::unordered_set) as
// JSON arrays, string-keyed maps (std::map, std::unordered_map) as JSON objects in which a
// repeated key keeps the later value. Included by lib/json/codec.h only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/json/internal/binding_impl.h"

namespace vimo::json {

namespace detail {

// Sequences: a JSON array read element by element through `add`.
template <class Src, class T, class Add>
Result<void> read_sequence(Src& src, Add add) {
  // The kind is checked before the array is entered, so a value of another kind gives the "a
  // sequence" error.
  Token t = VIMO_TRY(src.peek());
  if (t != Token::kArray) return std::unexpected(src.unexpected("a sequence"));
  VIMO_TRY(src.enter_array());
  while (true) {
    bool more = VIMO_TRY(src.next_element());
    if (!more) break;
    // Each round makes a fresh item, so nothing carries over from the element before it, whose
    // content was moved out. T must therefore be default constructible.
    T item{};
    // A failing element ends the read at once. Elements added earlier stay in the caller's
    // container, so after an error it may be partly filled.
    VIMO_TRY(locate(src, Codec<T>::read(src, item)));
    add(std::move(item));
  }
  return src.leave_array();
}

// Maps with string keys: a JSON object; a key given twice keeps the later value.
template <class Src, class V, class Put>
Result<void> read_map(Src& src, Put put) {
  Token t = VIMO_TRY(src.peek());
  if (t != Token::kObject) return std::unexpected(src.unexpected("a map"));
  VIMO_TRY(src.enter_object());
  std::string key;
  while (true) {
    bool more = VIMO_TRY(src.next_key(key));
    if (!more) break;
    VIMO_TRY(src.key_colon());
    V item{};
    VIMO_TRY(locate(src, Codec<V>::read(src, item)));
    // The key is moved out here and the same string goes back to next_key on the next round, so
    // next_key has to set it whole rather than append to it.
    put(std::move(key), std::move(item));
  }
  return src.leave_object();
}

// Elements come out in iteration order: index order for a vector, comparator order for a set,
// unspecified order for an unordered_set.
template <class C>
void write_sequence(Writer& w, const C& items) {
  w.begin_array();
  // decltype(item) is a const reference; decaying it gives the plain type that Codec is
  // specialized on.
  for (const auto& item : items) Codec<std::decay_t<decltype(item)>>::write(w, item);
  w.end_array();
}

template <class C>
void write_map(Writer& w, const C& items) {
  w.begin_object();
  for (const auto& [k, v] : items) {
    w.key(k);
    Codec<std::decay_t<decltype(v)>>::write(w, v);
  }
  w.end_object();
}

}  // namespace detail

template <class T, class A>
struct Codec<std::vector<T, A>> {
  template <class Src>
  static Result<void> read(Src& src, std::vector<T, A>& out) {
    // The old contents go before the first check, so they are lost even when the value turns out
    // not to be an array.
    out.clear();
    return detail::read_sequence<Src, T>(src, [&](T&& item) { out.push_back(std::move(item)); });
  }
  static void write(Writer& w, const std::vector<T, A>& v) { detail::write_sequence(w, v); }
};

// insert ignores an element equal to one already held, so [3,1,3] reads as two elements without an
// error and, with the default comparator, writes back as [1,3].
template <class T, class C, class A>
struct Codec<std::set<T, C, A>> {
  template <class Src>
  static Result<void> read(Src& src, std::set<T, C, A>& out) {
    out.clear();
    return detail::read_sequence<Src, T>(src, [&](T&& item) { out.insert(std::move(item)); });
  }
  static void write(Writer& w, const std::set<T, C, A>& v) { detail::write_sequence(w, v); }
};

template <class T, class H, class E, class A>
struct Codec<std::unordered_set<T, H, E, A>> {
  template <class Src>
  static Result<void> read(Src& src, std::unordered_set<T, H, E, A>& out) {
    out.clear();
    return detail::read_sequence<Src, T>(src, [&](T&& item) { out.insert(std::move(item)); });
  }
  static void write(Writer& w, const std::unordered_set<T, H, E, A>& v) {
    detail::write_sequence(w, v);
  }
};

// insert_or_assign is what makes the later value win: {"a":1,"b":2,"a":3} ends with a = 3, where
// insert would keep 1. Writing follows comparator order, not the order of the text read.
template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> {
  using Map = std::map<std::string, V, C, A>;
  template <class Src>
  static Result<void> read(Src& src, Map& out) {
    out.clear();
    return detail::read_map<Src, V>(
        src, [&](std::string&& k, V&& v) { out.insert_or_assign(std::move(k), std::move(v)); });
  }
  static void write(Writer& w, const Map& v) { detail::write_map(w, v); }
};

// Reading works as for std::map, but the keys are written in the hash table's iteration order, so
// equal maps may give different text.
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>> {
  using Map = std::unordered_map<std::string, V, H, E, A>;
  template <class Src>
  static Result<void> read(Src& src, Map& out) {
    out.clear();
    return detail::read_map<Src, V>(
        src, [&](std::string&& k, V&& v) { out.insert_or_assign(std::move(k), std::move(v)); });
  }
  static void write(Writer& w, const Map& v) { detail::write_map(w, v); }
};

}  // namespace vimo::json
