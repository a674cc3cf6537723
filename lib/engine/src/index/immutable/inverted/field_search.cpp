#include "lib/engine/src/index/immutable/inverted/field_search.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "lib/common/try.h"
#include "lib/engine/src/dictionary/term_filters.h"
#include "lib/engine/src/index/immutable/inverted/postings_merge.h"
#include "lib/engine/src/search/iterator/union.h"
#include "lib/engine/src/search/iterator/wrapper.h"
#include "lib/engine/src/search/query/query_format.h"
#include "lib/transducer/transducer.h"
#include "lib/transducer_regex/transducer_regex.h"

namespace vimo::engine {
namespace {

using SearchResult = Result<std::optional<DocIdIteratorPtr>>;
using SegmentPtr = std::shared_ptr<const InvertedSegment>;

Error missing_term(std::uint64_t term_id) {
  return Error::data_corrupted(
      "term dictionary returns a term that is not found, segment "
      "corrupted! (term id " +
      std::to_string(term_id) + ")");
}

// The postings of a term the dictionary yielded with `term_id`; the meta must know it.
Result<PostingsIterator> postings_of_listed_term(const SegmentPtr& segment, std::uint64_t term_id) {
  if (term_id > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(missing_term(term_id));
  }
  auto postings = VIMO_TRY(segment_postings(segment, static_cast<std::uint32_t>(term_id)));
  if (!postings) return std::unexpected(missing_term(term_id));
  return std::move(*postings);
}

DocIdIteratorPtr union_of(std::vector<PostingsIterator> postings) {
  if (postings.size() == 1) return std::make_unique<PostingsIterator>(std::move(postings.front()));
  return std::make_unique<PostingsUnion>(std::move(postings));
}

SearchResult unite(std::vector<PostingsIterator> postings) {
  if (postings.empty()) return std::nullopt;
  return union_of(std::move(postings));
}

// Term expansion over a dictionary walk.
SearchResult expand(const SegmentPtr& segment, const transducer::Automaton& automaton,
                    transducer::StreamBound lower = {}, transducer::StreamBound upper = {}) {
  std::vector<PostingsIterator> postings;
  VIMO_TRY(segment->dictionary().for_each(
      automaton,
      [&](std::string_view, std::uint64_t term_id) -> Result<void> {
        postings.push_back(VIMO_TRY(postings_of_listed_term(segment, term_id)));
        return {};
      },
      std::move(lower), std::move(upper)));
  return unite(std::move(postings));
}

// Term expansion over a filtered list of (term, id) entries.
template <class Filter>
SearchResult expand_filtered(const SegmentPtr& segment, Filter filter) {
  std::vector<PostingsIterator> postings;
  while (auto entry = filter.next()) {
    postings.push_back(VIMO_TRY(postings_of_listed_term(segment, entry->term_id)));
  }
  return unite(std::move(postings));
}

const Property& property_of(const TextSearchContext& context, std::string_view field,
                            const Property*& found) {
  found = nullptr;
  if (const auto& flat = context.schema.flat_fields()) {
    if (auto it = flat->find(field); it != flat->end()) found = &it->second;
  }
  if (!found) found = context.schema.property_by_path(field);
  static const Property kNone;
  return found ? *found : kNone;
}

// The analysed tokens of `text` with the named analyzer; UnknownAnalyzer when it is missing.
Result<std::vector<std::string>> analyse(const TextSearchContext& context, std::string_view field,
                                         const std::string& analyzer_name, std::string text) {
  const Analyzer* analyzer = context.analyzers.analyzer_by_name(analyzer_name);
  if (!analyzer) return std::unexpected(Error::UnknownAnalyzer{std::string(field), analyzer_name});
  std::vector<std::string> out;
  for (const Token& token : analyzer->analyze(text)) out.emplace_back(token.text());
  return out;
}

Result<const Property*> require_property(const TextSearchContext& context, std::string_view field) {
  const Property* property = nullptr;
  property_of(context, field, property);
  if (!property) return std::unexpected(Error::data_corrupted("property not found"));
  return property;
}

SearchResult search_match(const SegmentPtr& segment, const TextSearchContext& context,
                          const MatchQuery& q) {
  const Property* property = VIMO_TRY(require_property(context, q.field));
  const std::string name =
      q.analyzer.value_or(property->search_analyzer.value_or(std::string(kDefaultAnalyzer)));
  const auto tokens = VIMO_TRY(analyse(context, q.field, name, q.query));
  if (tokens.empty()) return std::nullopt;
  std::vector<PostingsIterator> postings;
  for (const std::string& token : tokens) {
    auto found = VIMO_TRY(segment_term_postings(segment, token));
    if (found) {
      postings.push_back(std::move(*found));
    } else if (q.operator_ == Operator::And) {
      return std::nullopt;
    }
  }
  if (q.operator_ == Operator::And) {
    if (postings.size() == 1) return union_of(std::move(postings));
    return DocIdIteratorPtr(std::make_unique<PostingsIntersection>(std::move(postings)));
  }
  // With Or the union is returned even when no token was found.
  if (postings.empty()) return make_union({});
  return union_of(std::move(postings));
}

SearchResult search_phrase(const SegmentPtr& segment, const TextSearchContext& context,
                           const PhraseQuery& q) {
  const Property* property = VIMO_TRY(require_property(context, q.field));
  // Phrases are analysed like the documents were: the query's analyzer, else the field's own.
  const std::string name =
      q.analyzer.value_or(property->analyzer.value_or(std::string(kDefaultAnalyzer)));
  const auto tokens = VIMO_TRY(analyse(context, q.field, name, q.query));
  if (tokens.empty()) return std::nullopt;

  std::vector<PostingsIterator> postings;
  for (const std::string& token : tokens) {
    auto term_id = VIMO_TRY(segment->dictionary().get(token));
    if (!term_id) return std::nullopt;
    postings.push_back(VIMO_TRY(postings_of_listed_term(segment, *term_id)));
  }
  // Candidates are the documents every token occurs in; each one's positions are read from
  // the postings standing on it. A hit keeps the first token's score.
  PostingsIntersection candidates(std::move(postings));
  const std::uint32_t slop = saturating_u32(q.slop);
  std::vector<ScoredDoc> hits;
  std::vector<std::vector<std::uint32_t>> positions(tokens.size());
  DocId target = 0;
  for (;;) {
    const bool found = VIMO_TRY(candidates.align(target));
    if (!found) break;
    for (std::size_t i = 0; i < candidates.size(); ++i) candidates.child(i).positions(positions[i]);
    const PostingsIterator& first = candidates.child(0);
    if (phrase_positions_match(positions, slop)) hits.push_back({first.doc(), first.score()});
    VIMO_TRY(candidates.advance());
    if (candidates.child(0).exhausted()) break;
    target = candidates.child(0).doc();
  }
  if (hits.empty()) return std::nullopt;
  return make_scored_list_iterator(std::move(hits));
}

SearchResult search(const SegmentPtr& segment, const TextSearchContext& context,
                    const Query& query, const PreparedTextQuery& prepared) {
  return std::visit(
      [&](const auto& q) -> SearchResult {
        using Q = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<Q, MatchAllQuery> || std::is_same_v<Q, MatchNoneQuery> ||
                      std::is_same_v<Q, BooleanQuery> || std::is_same_v<Q, QueryStringQuery>) {
          // The store's planner runs these (a query string after its conversion).
          return std::unexpected(Error(SearchRequestError(SearchRequestError::InvalidRequest{})));
        } else if constexpr (std::is_same_v<Q, TermQuery>) {
          auto found = VIMO_TRY(segment_term_postings(segment, term_value_to_text(q.value)));
          if (!found) return std::nullopt;
          return DocIdIteratorPtr(std::make_unique<PostingsIterator>(std::move(*found)));
        } else if constexpr (std::is_same_v<Q, MatchQuery>) {
          return search_match(segment, context, q);
        } else if constexpr (std::is_same_v<Q, PhraseQuery>) {
          return search_phrase(segment, context, q);
        } else if constexpr (std::is_same_v<Q, PrefixQuery>) {
          return expand(segment, transducer::PrefixAutomaton(term_value_to_text(q.value)));
        } else if constexpr (std::is_same_v<Q, FuzzyQuery>) {
          if (prepared.automaton) return expand(segment, *prepared.automaton);
          auto automaton =
              transducer::LevenshteinAutomaton::create(q.value, saturating_u32(q.fuzziness));
          if (!automaton) return std::unexpected(Error(automaton.error()));
          return expand(segment, *automaton);
        } else if constexpr (std::is_same_v<Q, SuffixQuery>) {
          auto terms = VIMO_TRY(segment->dictionary().collect_strings());
          return expand_filtered(segment, filter_terms_by_suffix(term_stream_over(std::move(terms)),
                                                                 term_value_to_text(q.value)));
        } else if constexpr (std::is_same_v<Q, WildcardQuery>) {
          auto terms = VIMO_TRY(segment->dictionary().collect_strings());
          return expand_filtered(
              segment, filter_terms_by_wildcard(
                           term_stream_over(std::move(terms)),
                           collapse_wildcard_stars(term_value_to_text(q.value)), CaseMode::Exact));
        } else if constexpr (std::is_same_v<Q, RegexpQuery>) {
          if (prepared.automaton) return expand(segment, *prepared.automaton);
          auto automaton = transducer_regex::RegexAutomaton::create(term_value_to_text(q.value));
          if (!automaton) return std::unexpected(Error(automaton.error()));
          return expand(segment, *automaton);
        } else {
          static_assert(std::is_same_v<Q, RangeQuery>);
          using transducer::StreamBound;
          StreamBound lower = q.gte  ? StreamBound::included(term_value_to_text(*q.gte))
                              : q.gt ? StreamBound::excluded(term_value_to_text(*q.gt))
                                     : StreamBound::unbounded();
          StreamBound upper = q.lte  ? StreamBound::included(term_value_to_text(*q.lte))
                              : q.lt ? StreamBound::excluded(term_value_to_text(*q.lt))
                                     : StreamBound::unbounded();
          return expand(segment, transducer::AlwaysMatch(), std::move(lower), std::move(upper));
        }
      },
      query.as_variant());
}

}  // namespace

Result<PreparedTextQuery> prepare_text_query(const Query& query) {
  PreparedTextQuery prepared;
  if (const auto* regexp = std::get_if<RegexpQuery>(&query.as_variant())) {
    auto automaton = transducer_regex::RegexAutomaton::create(term_value_to_text(regexp->value));
    if (!automaton) return std::unexpected(Error(automaton.error()));
    prepared.automaton =
        std::make_shared<const transducer_regex::RegexAutomaton>(std::move(*automaton));
  } else if (const auto* fuzzy = std::get_if<FuzzyQuery>(&query.as_variant())) {
    auto automaton =
        transducer::LevenshteinAutomaton::create(fuzzy->value, saturating_u32(fuzzy->fuzziness));
    if (!automaton) return std::unexpected(Error(automaton.error()));
    prepared.automaton =
        std::make_shared<const transducer::LevenshteinAutomaton>(std::move(*automaton));
  }
  return prepared;
}

Result<std::optional<DocIdIteratorPtr>> inverted_field_search(const SegmentPtr& segment,
                                                              const TextSearchContext& context,
                                                              const Query& query) {
  return search(segment, context, query, PreparedTextQuery{});
}

Result<std::optional<DocIdIteratorPtr>> inverted_field_search(const SegmentPtr& segment,
                                                              const TextSearchContext& context,
                                                              const Query& query,
                                                              const PreparedTextQuery& prepared) {
  return search(segment, context, query, prepared);
}

Result<std::optional<PostingsIterator>> segment_term_postings(const SegmentPtr& segment,
                                                              std::string_view term) {
  auto term_id = VIMO_TRY(segment->dictionary().get(term));
  if (!term_id) return std::nullopt;
  if (*term_id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return segment_postings(segment, static_cast<std::uint32_t>(*term_id));
}

bool phrase_positions_match(std::span<const std::vector<std::uint32_t>> positions,
                            std::uint32_t slop) {
  if (positions.empty()) return false;
  // reachable: the positions of token i that end some chain from token 0, ascending. A
  // position f of token i + 1 continues a chain when the largest reachable p below f has
  // f - p - 1 <= slop (a smaller p leaves a larger gap). One pass per token.
  std::vector<std::uint32_t> reachable(positions[0].begin(), positions[0].end());
  std::vector<std::uint32_t> next;
  for (std::size_t i = 1; i < positions.size() && !reachable.empty(); ++i) {
    next.clear();
    std::size_t below = 0;  // reachable[0, below) are < f
    for (std::uint32_t f : positions[i]) {
      while (below < reachable.size() && reachable[below] < f) ++below;
      if (below == 0) continue;
      const std::uint32_t p = reachable[below - 1];
      if (f - p - 1 <= slop) next.push_back(f);
    }
    reachable.swap(next);
  }
  return !reachable.empty();
}

std::uint32_t saturating_u32(float value) {
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::string term_value_to_text(const Term& term) { return text_form(term); }

}  // namespace vimo::engine
