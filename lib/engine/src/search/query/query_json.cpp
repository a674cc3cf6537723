// The JSON reader of the query language, built on the record binding of lib/json: every
// record declares its fields once below; the field-keyed kinds add one generic codec that
// picks the flat, long or short form.
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/common/try.h"
#include "lib/engine/src/search/query/float_text.h"
#include "lib/engine/src/search/query/query.h"
#include "lib/json/binding.h"

namespace vimo::engine {
namespace {

// f32 members read from the number's own text (no rounding through f64).
struct F32Codec {
  template <class Src>
  static json::Result<void> read(Src& src, float& out) {
    json::Token t = VIMO_TRY(src.peek());
    if (t != json::Token::kNumber) return std::unexpected(src.unexpected("f32"));
    json::Value v = VIMO_TRY(src.read_value());
    out = decimal_to_f32(v.as_number().text());
    return {};
  }
  static void write(json::Writer& w, float v) { w.floating(v); }
};

// N of "top_terms_N" and its kin: an unsigned 32-bit decimal with an optional plus sign,
// read left to right so that the first fault met decides the message.
json::Result<std::uint32_t> parse_rewrite_count(std::string_view s) {
  auto fail = [](const char* text) { return std::unexpected(json::Error::custom(text)); };
  if (s.empty()) return fail("cannot parse integer from empty string");
  if (s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty()) return fail("invalid digit found in string");
  }
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(n);
}

json::Result<Rewrite> parse_rewrite(std::string_view s) {
  using Kind = Rewrite::Kind;
  if (s == "constant_score") return Rewrite{Kind::ConstantScore, 0};
  if (s == "constant_score_boolean") return Rewrite{Kind::ConstantScoreBoolean, 0};
  if (s == "scoring_boolean") return Rewrite{Kind::ScoringBoolean, 0};
  constexpr std::pair<std::string_view, Kind> kCounted[] = {
      {"top_terms_blended_freqs_", Kind::TopTermsBlendedFreqs},
      {"top_terms_boost_", Kind::TopTermsBoost},
      {"top_terms_", Kind::TopTerms},
  };
  for (const auto& [prefix, kind] : kCounted) {
    if (s.starts_with(prefix)) {
      std::uint32_t n = VIMO_TRY(parse_rewrite_count(s.substr(prefix.size())));
      return Rewrite{kind, n};
    }
  }
  return std::unexpected(json::Error::custom("unknown rewrite parameter"));
}

}  // namespace
}  // namespace vimo::engine

namespace vimo::json {

template <>
struct Codec<engine::Rewrite> {
  template <class Src>
  static Result<void> read(Src& src, engine::Rewrite& out) {
    Token t = VIMO_TRY(src.peek());
    if (t != Token::kString) return std::unexpected(src.unexpected("a rewrite parameter"));
    std::string s = VIMO_TRY(src.read_string());
    out = VIMO_TRY(engine::parse_rewrite(s));
    return {};
  }
  static void write(Writer& w, const engine::Rewrite&) { w.null(); }  // never written
};

}  // namespace vimo::json

namespace vimo::engine {

// ---- small types ----

constexpr auto json_enum(std::type_identity<Operator>) {
  return json::enumeration<Operator>({{Operator::And, "AND"}, {Operator::Or, "OR"}});
}
constexpr auto json_enum(std::type_identity<ZeroTermsQuery>) {
  return json::enumeration<ZeroTermsQuery>(
      {{ZeroTermsQuery::None, "none"}, {ZeroTermsQuery::All, "all"}});
}
constexpr auto json_enum(std::type_identity<CrossFieldsStrategy>) {
  using S = CrossFieldsStrategy;
  return json::enumeration<S>({{S::BestFields, "bestfields"},
                               {S::MostFields, "mostfields"},
                               {S::CrossFields, "crossfields"},
                               {S::Phrase, "phrase"},
                               {S::PhrasePrefix, "phraseprefix"}});
}
constexpr auto json_enum(std::type_identity<RangeRelation>) {
  using R = RangeRelation;
  return json::enumeration<R>(
      {{R::Intersects, "INTERSECTS"}, {R::Contains, "CONTAINS"}, {R::Within, "WITHIN"}});
}
constexpr auto json_untagged(std::type_identity<Term>) { return json::untagged<Term>("Term"); }
constexpr auto json_untagged(std::type_identity<TrackTotalHits>) {
  return json::untagged<TrackTotalHits>("TrackTotalHits");
}

// ---- plain records ----

constexpr auto json_record(std::type_identity<MatchAllQuery>) {
  return json::record<MatchAllQuery>(
      "struct MatchAllQuery",
      json::field("boost", &MatchAllQuery::boost).with_codec<F32Codec>().defaulted());
}
constexpr auto json_record(std::type_identity<MatchNoneQuery>) {
  return json::record<MatchNoneQuery>(
      "struct MatchNoneQuery",
      json::field("boost", &MatchNoneQuery::boost).with_codec<F32Codec>().defaulted());
}
constexpr auto json_record(std::type_identity<BooleanQuery>) {
  using B = BooleanQuery;
  return json::record<B>("struct BooleanQuery",
                         json::field("minimum_should_match", &B::minimum_should_match).defaulted(),
                         json::field("must", &B::must).defaulted(),
                         json::field("filter", &B::filter).defaulted(),
                         json::field("must_not", &B::must_not).defaulted(),
                         json::field("should", &B::should).defaulted());
}
constexpr auto json_record(std::type_identity<QueryStringQuery>) {
  using Q = QueryStringQuery;
  return json::record<Q>("struct QueryStringQuery",
                         json::field("default_field", &Q::default_field).defaulted(),
                         json::field("query", &Q::query),
                         json::field("default_operator", &Q::default_operator).defaulted());
}
constexpr auto json_record(std::type_identity<RangeQuery>) {
  using R = RangeQuery;
  return json::record<R>(
      "struct RangeQuery", json::field("field", &R::field), json::field("gt", &R::gt),
      json::field("gte", &R::gte), json::field("lt", &R::lt), json::field("lte", &R::lte),
      json::field("format", &R::format), json::field("relation", &R::relation).defaulted(),
      json::field("time_zone", &R::time_zone),
      json::field("boost", &R::boost).with_codec<F32Codec>().defaulted());
}

constexpr auto json_tagged(std::type_identity<Query>) {
  using json::VariantKind;
  constexpr auto kN = VariantKind::kNewtype;
  return json::tagged<Query>("Query", {{"match_all", kN},
                                       {"match_none", kN},
                                       {"bool", kN},
                                       {"query_string", kN},
                                       {"term", kN},
                                       {"match", kN},
                                       {"phrase", kN},
                                       {"prefix", kN},
                                       {"fuzzy", kN},
                                       {"suffix", kN},
                                       {"wildcard", kN},
                                       {"regexp", kN},
                                       {"range", kN}});
}

constexpr auto json_record(std::type_identity<ParsedQuery>) {
  using P = ParsedQuery;
  return json::record<P>("struct ParsedQuery",
                         json::field("track_total_hits", &P::track_total_hits).defaulted(),
                         json::field("from", &P::from).defaulted(),
                         json::field("size", &P::size).defaulted(),
                         json::field("query", &P::query).defaulted(),
                         json::field("explain", &P::explain).defaulted())
      .deny_unknown_fields();
}

// ---- field-keyed kinds ----

namespace {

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

template <class Q>
concept FieldKeyed = requires {
  KindTraits<Q>::kValueKey;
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
json::Result<Q> read_field_keyed(const json::Value& body) {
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

}  // namespace
}  // namespace vimo::engine

namespace vimo::json {

template <class Q>
requires engine::FieldKeyed<Q>
struct Codec<Q> {
  template <class Src>
  static Result<void> read(Src& src, Q& out) {
    Token t = VIMO_TRY(src.peek());
    if (t != Token::kObject) {
      return std::unexpected(src.unexpected("a JSON map that can be parsed to the query"));
    }
    Value body = VIMO_TRY(src.read_value());
    auto q = engine::read_field_keyed<Q>(body);
    if (!q) return std::unexpected(src.located(std::move(q).error()));
    out = std::move(*q);
    return {};
  }
};

}  // namespace vimo::json

namespace vimo::engine {

json::Result<ParsedQuery> read_parsed_query(std::string_view text) {
  return json::from_text<ParsedQuery>(text);
}

json::Result<Query> read_query(std::string_view text) { return json::from_text<Query>(text); }

json::Result<Query> read_query_value(const json::Value& value) {
  return json::from_value<Query>(value);
}

}  // namespace vimo::engine
