// What the JSON readers of the query language share (query_json.cpp reads the tree, the
// query_json_*.cpp files the field-keyed kinds): the codecs of the small types and the
// readers of the field-keyed kinds, each defined in one source so that the record binding
// of a kind's three forms is compiled once, apart from the rest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/common/try.h"
#include "lib/engine/src/search/query/float_text.h"
#include "lib/engine/src/search/query/query.h"
#include "lib/json/binding.h"

namespace vimo::engine::query_json {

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
inline json::Result<std::uint32_t> parse_rewrite_count(std::string_view s) {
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

inline json::Result<Rewrite> parse_rewrite(std::string_view s) {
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

// The readers of the field-keyed kinds: the body of {"term": body} and its kin, in any of
// its three forms (field_keyed_forms.h). Errors carry no position.
json::Result<TermQuery> read_field_keyed(const json::Value& body, std::type_identity<TermQuery>);
json::Result<PhraseQuery> read_field_keyed(const json::Value& body,
                                           std::type_identity<PhraseQuery>);
json::Result<FuzzyQuery> read_field_keyed(const json::Value& body, std::type_identity<FuzzyQuery>);
json::Result<MatchQuery> read_field_keyed(const json::Value& body, std::type_identity<MatchQuery>);
json::Result<PrefixQuery> read_field_keyed(const json::Value& body,
                                           std::type_identity<PrefixQuery>);
json::Result<SuffixQuery> read_field_keyed(const json::Value& body,
                                           std::type_identity<SuffixQuery>);
json::Result<WildcardQuery> read_field_keyed(const json::Value& body,
                                             std::type_identity<WildcardQuery>);
json::Result<RegexpQuery> read_field_keyed(const json::Value& body,
                                           std::type_identity<RegexpQuery>);

template <class Q>
concept FieldKeyed = requires(const json::Value& body) {
  read_field_keyed(body, std::type_identity<Q>{});
};

}  // namespace vimo::engine::query_json

namespace vimo::json {

template <>
struct Codec<engine::Rewrite> {
  template <class Src>
  static Result<void> read(Src& src, engine::Rewrite& out) {
    Token t = VIMO_TRY(src.peek());
    if (t != Token::kString) return std::unexpected(src.unexpected("a rewrite parameter"));
    std::string s = VIMO_TRY(src.read_string());
    out = VIMO_TRY(engine::query_json::parse_rewrite(s));
    return {};
  }
  static void write(Writer& w, const engine::Rewrite&) { w.null(); }  // never written
};

}  // namespace vimo::json

namespace vimo::engine {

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

}  // namespace vimo::engine
