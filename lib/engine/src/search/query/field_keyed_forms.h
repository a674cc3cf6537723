// The three JSON forms of a field-keyed kind (flat, long, short) as records of the JSON
// binding, and the reader that picks the form. Included only by the query_json_*.cpp files,
// each of which defines the readers of some kinds with read_field_keyed_as.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/engine/src/search/query/query_json_forms.h"

namespace vimo::engine::query_json {

// The three JSON forms of a field-keyed kind, each a record of its own over the kind's
// full record: Flat has every field, Long every field but `field`, Short the parameters.
enum class Form : std::uint8_t { Flat, Long, Short };

template <class Q, Form F>
struct QueryForm : Q {};

// A member of base record B declared as a field of the form record D.
template <class D, class B, class M>
constexpr auto member(std::string_view name, M B::*m) {
  return json::field<D, M>(name, static_cast<M D::*>(m));
}
template <class D, class B, class M>
constexpr auto param(std::string_view name, M B::*m) {
  return member<D>(name, m).defaulted();
}
template <class D, class B>
constexpr auto param_f32(std::string_view name, float B::*m) {
  return member<D>(name, m).template with_codec<F32Codec>().defaulted();
}

// Per kind: the form record names, the value key and member, and the parameters.
template <class Q>
struct KindTraits;

template <>
struct KindTraits<TermQuery> {
  static constexpr std::string_view kName = "TermQuery";
  static constexpr std::string_view kValueKey = "value";
  static constexpr std::string_view kShortSuffix = "WithFieldValueRemoved";
  static constexpr auto kValue = &TermQuery::value;
  template <class D>
  static constexpr auto params() {
    return std::make_tuple(param_f32<D>("boost", &TermQuery::boost),
                           param<D>("case_insensitive", &TermQuery::case_insensitive));
  }
};

template <>
struct KindTraits<MatchQuery> {
  static constexpr std::string_view kName = "MatchQuery";
  static constexpr std::string_view kValueKey = "query";
  static constexpr std::string_view kShortSuffix = "WithFieldQueryRemoved";
  static constexpr auto kValue = &MatchQuery::query;
  template <class D>
  static constexpr auto params() {
    using M = MatchQuery;
    return std::make_tuple(
        param<D>("analyzer", &M::analyzer),
        param<D>("auto_generate_synonyms_phrase_query", &M::auto_generate_synonyms_phrase_query),
        param_f32<D>("boost", &M::boost), param<D>("fuzziness", &M::fuzziness),
        param<D>("max_expansions", &M::max_expansions),
        param<D>("prefix_length", &M::prefix_length),
        param<D>("fuzzy_transpositions", &M::fuzzy_transpositions),
        param<D>("fuzzy_rewrite", &M::fuzzy_rewrite), param<D>("lenient", &M::lenient),
        param<D>("operator", &M::operator_),
        param<D>("minimum_should_match", &M::minimum_should_match),
        param<D>("zero_terms_query", &M::zero_terms_query),
        param<D>("cross_fields_strategy", &M::cross_fields_strategy));
  }
};

template <>
struct KindTraits<PhraseQuery> {
  static constexpr std::string_view kName = "PhraseQuery";
  static constexpr std::string_view kValueKey = "query";
  static constexpr std::string_view kShortSuffix = "WithFieldQueryRemoved";
  static constexpr auto kValue = &PhraseQuery::query;
  template <class D>
  static constexpr auto params() {
    return std::make_tuple(param<D>("analyzer", &PhraseQuery::analyzer),
                           param_f32<D>("slop", &PhraseQuery::slop));
  }
};

template <>
struct KindTraits<FuzzyQuery> {
  static constexpr std::string_view kName = "FuzzyQuery";
  static constexpr std::string_view kValueKey = "value";
  static constexpr std::string_view kShortSuffix = "WithFieldValueRemoved";
  static constexpr auto kValue = &FuzzyQuery::value;
  template <class D>
  static constexpr auto params() {
    return std::make_tuple(param_f32<D>("fuzziness", &FuzzyQuery::fuzziness));
  }
};

template <PatternKind K>
struct KindTraits<PatternQuery<K>> {
  using Q = PatternQuery<K>;
  static constexpr std::string_view kName = K == PatternKind::Prefix   ? "PrefixQuery"
                                            : K == PatternKind::Suffix ? "SuffixQuery"
                                                                       : "WildcardQuery";
  static constexpr std::string_view kValueKey = "value";
  static constexpr std::string_view kShortSuffix = "WithFieldValueRemoved";
  static constexpr auto kValue = &Q::value;
  template <class D>
  static constexpr auto params() {
    return std::make_tuple(param<D>("rewrite", &Q::rewrite),
                           param<D>("case_insensitive", &Q::case_insensitive));
  }
};

template <>
struct KindTraits<RegexpQuery> {
  static constexpr std::string_view kName = "RegexpQuery";
  static constexpr std::string_view kValueKey = "value";
  static constexpr std::string_view kShortSuffix = "WithFieldValueRemoved";
  static constexpr auto kValue = &RegexpQuery::value;
  template <class D>
  static constexpr auto params() {
    using R = RegexpQuery;
    return std::make_tuple(param<D>("flags", &R::flags),
                           param<D>("case_insensitive", &R::case_insensitive),
                           param<D>("max_determinized_states", &R::max_determinized_states),
                           param<D>("rewrite", &R::rewrite));
  }
};

// The record names as the form records are named ("struct TermQueryWithFieldRemoved");
// built once per kind and form.
template <class Q, Form F>
struct FormName {
  static constexpr auto kText = [] {
    using K = KindTraits<Q>;
    std::string_view suffix = F == Form::Flat   ? std::string_view("SameTypeButWithAttribute")
                              : F == Form::Long ? std::string_view("WithFieldRemoved")
                                                : K::kShortSuffix;
    std::array<char, 80> buf{};
    std::size_t n = 0;
    for (std::string_view part : {std::string_view("struct "), K::kName, suffix}) {
      for (char c : part) buf[n++] = c;
    }
    return std::pair{buf, n};
  }();
  static constexpr std::string_view kName{kText.first.data(), kText.second};
};

template <class D, class Tuple>
constexpr auto make_record(std::string_view name, Tuple fields) {
  return std::apply([name](auto... f) { return json::record<D>(name, f...); }, fields);
}

template <class Q, Form F>
constexpr auto json_record(std::type_identity<QueryForm<Q, F>>) {
  using D = QueryForm<Q, F>;
  using K = KindTraits<Q>;
  auto params = K::template params<D>();
  auto value = std::make_tuple(member<D>(K::kValueKey, K::kValue));
  constexpr std::string_view kName = FormName<Q, F>::kName;
  if constexpr (F == Form::Flat) {
    return make_record<D>(
        kName, std::tuple_cat(std::make_tuple(member<D>("field", &Q::field)), value, params));
  } else if constexpr (F == Form::Long) {
    return make_record<D>(kName, std::tuple_cat(value, params));
  } else {
    return make_record<D>(kName, params);
  }
}

template <class Q>
bool is_param_key(std::string_view key) {
  static constexpr auto kNames = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
      KindTraits<Q>::template params<QueryForm<Q, Form::Short>>());
  for (std::string_view name : kNames) {
    if (name == key) return true;
  }
  return false;
}

// Picks the form of a field-keyed body (an object read whole, repeated keys keeping their
// first position and last value) and reads it. Errors carry no position.
template <class Q>
json::Result<Q> read_field_keyed_as(const json::Value& body) {
  using K = KindTraits<Q>;
  const json::Object& map = body.as_object();
  using Flat = QueryForm<Q, Form::Flat>;
  using Long = QueryForm<Q, Form::Long>;
  using Short = QueryForm<Q, Form::Short>;
  if (map.contains("field") && map.contains(K::kValueKey)) {
    auto flat = VIMO_TRY(json::from_value<Flat>(body));
    return static_cast<Q&&>(flat);
  }
  if (map.size() == 1 && map.begin()->value.is_object()) {
    auto long_form = VIMO_TRY(json::from_value<Long>(map.begin()->value));
    Q q = static_cast<Q&&>(long_form);
    q.field = map.begin()->key;
    return q;
  }
  // Short form: parameters first (a bad parameter is reported before the key count), then
  // exactly one other key, which names the field and holds the value.
  auto short_form = VIMO_TRY(json::from_value<Short>(body));
  Q q = static_cast<Q&&>(short_form);
  const json::Member* field = nullptr;
  std::size_t others = 0;
  for (const json::Member& m : map) {
    if (is_param_key<Q>(m.key)) continue;
    ++others;
    field = &m;
  }
  if (others != 1) {
    return std::unexpected(
        json::Error::custom("too many unknown fields, should have only 1 field"));
  }
  q.field = field->key;
  using V = std::remove_cvref_t<decltype(q.*K::kValue)>;
  q.*K::kValue = VIMO_TRY(json::from_value<V>(field->value));
  return q;
}

}  // namespace vimo::engine::query_json
