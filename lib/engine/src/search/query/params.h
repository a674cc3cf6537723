// Small parameter types of the query language: the boolean operator, the rewrite method of
// multi-term queries, the zero-terms behaviour and cross-fields strategy of match queries,
// and the relation of range queries.
//
// Plain values; any thread may use them. Their JSON forms are read by the query reader
// (query.h) and their printed forms come from query_format.h.
#pragma once

#include <cstdint>

namespace vimo::engine {

// JSON "AND" / "OR".
enum class Operator : std::uint8_t { And, Or };

// JSON "none" / "all".
enum class ZeroTermsQuery : std::uint8_t { None, All };

// JSON "bestfields", "mostfields", "crossfields", "phrase", "phraseprefix".
enum class CrossFieldsStrategy : std::uint8_t {
  BestFields,
  MostFields,
  CrossFields,
  Phrase,
  PhrasePrefix,
};

// JSON "INTERSECTS", "CONTAINS", "WITHIN".
enum class RangeRelation : std::uint8_t { Intersects, Contains, Within };

// How a multi-term query rewrites its expanded terms. JSON: "constant_score",
// "constant_score_boolean", "scoring_boolean", "top_terms_blended_freqs_N",
// "top_terms_boost_N", "top_terms_N". The last three carry the count N.
struct Rewrite {
  enum class Kind : std::uint8_t {
    ConstantScore,
    ConstantScoreBoolean,
    ScoringBoolean,
    TopTermsBlendedFreqs,
    TopTermsBoost,
    TopTerms,
  };

  Kind kind = Kind::ConstantScore;
  std::uint32_t count = 0;  // N of the top-terms kinds; 0 for the others

  static constexpr Rewrite constant_score() { return {}; }
  static constexpr Rewrite top_terms(std::uint32_t n) { return {Kind::TopTerms, n}; }
  bool has_count() const { return kind >= Kind::TopTermsBlendedFreqs; }

  friend bool operator==(const Rewrite&, const Rewrite&) = default;
};

}  // namespace vimo::engine
