#include "lib/engine/src/index/immutable/inverted/field_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "lib/common/try.h"
#include "lib/engine/src/dictionary/term_filters.h"
#include "lib/engine/src/index/immutable/inverted/postings_merge.h"
#include "lib/engine/src/search/iterator/union.h"
#include "lib/engine/src/search/iterator/wrapper.h"
#include "lib/engine/src/search/query/query_format.h"
#include "lib/engine/src/search/query/search_budget.h"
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

// The meta entry of a term the dictionary yielded with `term_id`; the meta must know it.
Result<TermPostings> listed_term(const SegmentPtr& segment, std::uint64_t term_id) {
  if (term_id > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(missing_term(term_id));
  }
  const auto postings =
      VIMO_TRY(segment->postings_meta().find(static_cast<std::uint32_t>(term_id)));
  if (!postings) return std::unexpected(missing_term(term_id));
  return *postings;
}

// The postings of a term the dictionary yielded with `term_id`.
Result<PostingsIterator> postings_of_listed_term(const SegmentPtr& segment, std::uint64_t term_id) {
  const TermPostings postings = VIMO_TRY(listed_term(segment, term_id));
  const std::span<const char> bytes = VIMO_TRY(segment->posting_bytes());
  return term_postings(segment, bytes, postings);
}

DocIdIteratorPtr union_of(std::vector<PostingsIterator> postings) {
  if (postings.size() == 1) return std::make_unique<PostingsIterator>(std::move(postings.front()));
  return std::make_unique<PostingsUnion>(std::move(postings));
}

// The union of the terms' postings, a document keeping the score of the first term (in the
// order given) that holds it; none without terms. Many terms over a short doc-id span are
// read into a bitmap, others merged in a heap of postings iterators.
SearchResult unite_terms(const SegmentPtr& segment, std::vector<TermPostings> terms) {
  if (terms.empty()) return std::nullopt;
  const std::span<const char> bytes = VIMO_TRY(segment->posting_bytes());
  if (terms.size() >= PostingsBitmapUnion::kMinTerms) {
    DocId low = std::numeric_limits<DocId>::max();
    DocId high = 0;
    for (const TermPostings& term : terms) {
      const auto [first, last] = term_doc_bounds(term);
      low = std::min(low, first);
      high = std::max(high, last);
    }
    if (PostingsBitmapUnion::fits(low, high)) {
      return DocIdIteratorPtr(
          std::make_unique<PostingsBitmapUnion>(segment, bytes, std::move(terms), low, high));
    }
  }
  std::vector<PostingsIterator> postings;
  postings.reserve(terms.size());
  for (const TermPostings& term : terms) {
    postings.push_back(VIMO_TRY(term_postings(segment, bytes, term)));
  }
  return union_of(std::move(postings));
}

// Term expansion over a dictionary walk: over the decoded dictionary when the walk is
// unbounded and the segment has one, else over the image.
SearchResult expand(const SegmentPtr& segment, const transducer::Automaton& automaton,
                    transducer::StreamBound lower = {}, transducer::StreamBound upper = {}) {
  std::vector<TermPostings> terms;
  const auto take = [&](std::string_view, std::uint64_t term_id) -> Result<void> {
    VIMO_TRY(search_budget_spend());
    terms.push_back(VIMO_TRY(listed_term(segment, term_id)));
    return {};
  };
  const bool unbounded = lower.kind == transducer::StreamBound::Kind::kUnbounded &&
                         upper.kind == transducer::StreamBound::Kind::kUnbounded;
  const transducer::FlatFst* flat = nullptr;
  if (unbounded) flat = VIMO_TRY(segment->flat_dictionary());
  if (flat) {
    const auto take_id = [&](std::uint64_t term_id) { return take({}, term_id); };
    const auto* levenshtein = dynamic_cast<const transducer::LevenshteinAutomaton*>(&automaton);
    VIMO_TRY(levenshtein ? flat->walk_values(*levenshtein, take_id)
                         : flat->walk_values(automaton, take_id));
  } else {
    VIMO_TRY(segment->dictionary().for_each(automaton, take, std::move(lower), std::move(upper)));
  }
  return unite_terms(segment, std::move(terms));
}

// Term expansion over a filtered list of (term, id) entries.
template <class Filter>
SearchResult expand_filtered(const SegmentPtr& segment, Filter filter) {
  std::vector<TermPostings> terms;
  while (auto entry = filter.next())
    terms.push_back(VIMO_TRY(listed_term(segment, entry->term_id)));
  return unite_terms(segment, std::move(terms));
}

// The union of the terms whose ids are in [first, end), when the segment's ids are ranked:
// many terms are read from the segment's flat postings when it has them.
SearchResult unite_ranked(const SegmentPtr& segment, std::uint64_t first, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, segment->postings_meta().size());
  if (first < end && end - first >= PostingsBitmapUnion::kMinTerms) {
    const InvertedSegment::FlatPostings* flat = VIMO_TRY(segment->flat_postings());
    if (flat) {
      const std::span<const ScoredDoc> run(flat->entries.data() + flat->starts[first],
                                           flat->entries.data() + flat->starts[end]);
      DocId low = std::numeric_limits<DocId>::max();
      DocId high = 0;
      for (const ScoredDoc& entry : run) {
        low = std::min(low, entry.doc_id);
        high = std::max(high, entry.doc_id);
      }
      // Every term has a posting, so the run is not empty.
      if (PostingsBitmapUnion::fits(low, high)) {
        return DocIdIteratorPtr(std::make_unique<PostingsBitmapUnion>(segment, run, low, high));
      }
    }
  }
  std::vector<TermPostings> terms;
  if (first < end) terms.reserve(static_cast<std::size_t>(end - first));
  for (std::uint64_t id = first; id < end; ++id)
    terms.push_back(VIMO_TRY(listed_term(segment, id)));
  return unite_terms(segment, std::move(terms));
}

// In a segment with ranked term ids: the number of terms below `key` in byte order, which is
// the id of the first term at or above it.
Result<std::uint64_t> rank_of(const SegmentPtr& segment, std::string_view key) {
  const auto found = VIMO_TRY(segment->dictionary().first_value_from(key));
  return found.value_or(segment->dictionary().size());
}

// The rank of the first key after every key that starts with `prefix`: the prefix with its
// trailing 0xFF bytes dropped and its last byte raised; every term when there is none.
Result<std::uint64_t> rank_after_prefix(const SegmentPtr& segment, std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (prefix.empty()) return segment->dictionary().size();
  prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return rank_of(segment, prefix);
}

SearchResult search_prefix(const SegmentPtr& segment, const std::string& prefix) {
  const bool ranked = VIMO_TRY(segment->ranked_term_ids());
  if (!ranked) return expand(segment, transducer::PrefixAutomaton(prefix));
  const std::uint64_t first = VIMO_TRY(rank_of(segment, prefix));
  const std::uint64_t end = VIMO_TRY(rank_after_prefix(segment, prefix));
  return unite_ranked(segment, first, end);
}

SearchResult search_range(const SegmentPtr& segment, const RangeQuery& q) {
  using transducer::StreamBound;
  const bool ranked = VIMO_TRY(segment->ranked_term_ids());
  if (!ranked) {
    StreamBound lower = q.gte  ? StreamBound::included(term_value_to_text(*q.gte))
                        : q.gt ? StreamBound::excluded(term_value_to_text(*q.gt))
                               : StreamBound::unbounded();
    StreamBound upper = q.lte  ? StreamBound::included(term_value_to_text(*q.lte))
                        : q.lt ? StreamBound::excluded(term_value_to_text(*q.lt))
                               : StreamBound::unbounded();
    return expand(segment, transducer::AlwaysMatch(), std::move(lower), std::move(upper));
  }
  // The first key above x is x followed by a zero byte.
  const auto above = [](const Term& term) { return term_value_to_text(term) + '\0'; };
  const std::uint64_t first = q.gte  ? VIMO_TRY(rank_of(segment, term_value_to_text(*q.gte)))
                              : q.gt ? VIMO_TRY(rank_of(segment, above(*q.gt)))
                                     : 0;
  const std::uint64_t end = q.lte  ? VIMO_TRY(rank_of(segment, above(*q.lte)))
                            : q.lt ? VIMO_TRY(rank_of(segment, term_value_to_text(*q.lt)))
                                   : segment->dictionary().size();
  return unite_ranked(segment, first, end);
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
  // A token the dictionary or the meta does not know is not found.
  std::vector<TermPostings> terms;
  for (const std::string& token : tokens) {
    const auto term_id = VIMO_TRY(segment->dictionary().get(token));
    std::optional<TermPostings> postings;
    if (term_id && *term_id <= std::numeric_limits<std::uint32_t>::max()) {
      postings = VIMO_TRY(segment->postings_meta().find(static_cast<std::uint32_t>(*term_id)));
    }
    if (postings) {
      terms.push_back(*postings);
    } else if (q.operator_ == Operator::And) {
      return std::nullopt;
    }
  }
  if (q.operator_ == Operator::And) {
    const std::span<const char> bytes = VIMO_TRY(segment->posting_bytes());
    std::vector<PostingsIterator> postings;
    postings.reserve(terms.size());
    for (const TermPostings& term : terms) {
      postings.push_back(VIMO_TRY(term_postings(segment, bytes, term)));
    }
    if (postings.size() == 1) return union_of(std::move(postings));
    return DocIdIteratorPtr(std::make_unique<PostingsIntersection>(std::move(postings)));
  }
  // With Or the union is returned even when no token was found.
  if (terms.empty()) return make_union({});
  return unite_terms(segment, std::move(terms));
}

// The positions of `list` that continue a chain ending at one of `ends` (ascending) into
// `out`: f continues one when the largest p of `ends` below f has f - p - 1 <= slop (a smaller
// p leaves a larger gap). With `first_only` it stops at the first. One pass over both.
template <class Ends, class List>
void continue_chains(const Ends& ends, const List& list, std::uint32_t slop, bool first_only,
                     std::vector<std::uint32_t>& out) {
  out.clear();
  const std::size_t m = ends.size();
  std::size_t below = 0;  // ends[0, below) are < f
  for (std::size_t j = 0, n = list.size(); j < n; ++j) {
    const std::uint32_t f = list[j];
    while (below < m && ends[below] < f) ++below;
    if (below == 0) continue;
    if (f - ends[below - 1] - 1 <= slop) {
      out.push_back(f);
      if (first_only) return;
    }
  }
}

// The first index of `list` at or after `from` whose position is above `p` (list.size() when
// none): galloping from `from`, then a binary search in the last stride.
template <class List>
std::size_t first_above(const List& list, std::size_t from, std::uint32_t p) {
  const std::size_t n = list.size();
  std::size_t low = from;
  std::size_t stride = 1;
  while (low + stride <= n && list[low + stride - 1] <= p) {
    low += stride;
    stride *= 2;
  }
  std::size_t high = std::min(n, low + stride);
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (list[mid] <= p) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Two tokens: whether some f of `second` follows some p of `first` with f - p - 1 <= slop.
// The nearest f after p gives p its smallest gap, and the nearest p before f gives f its, so
// walking the shorter list and galloping through the longer one answers the same as a merge
// of both, reading far fewer positions when a common word meets a rare one.
template <class List>
bool pair_matches(const List& first, const List& second, std::uint32_t slop) {
  const std::size_t m = first.size();
  const std::size_t n = second.size();
  if (m == 0 || n == 0) return false;
  if (m <= n) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint32_t p = first[i];
      j = first_above(second, j, p);
      if (j == n) return false;
      if (second[j] - p - 1 <= slop) return true;
    }
    return false;
  }
  std::size_t i = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint32_t f = second[j];
    if (f == 0) continue;
    i = first_above(first, i, f - 1);  // first[0, i) are below f
    if (i > 0 && f - first[i - 1] - 1 <= slop) return true;
  }
  return false;
}

// phrase_positions_match over any lists with size() and operator[], with the caller's scratch
// lists, so that checking many candidates allocates nothing once the lists have grown. The
// chains from token 0 are extended one token at a time; the last token only needs one.
template <class List>
bool positions_match(std::span<const List> lists, std::uint32_t slop,
                     std::vector<std::uint32_t>& reachable, std::vector<std::uint32_t>& next) {
  if (lists.empty()) return false;
  if (lists.size() == 1) return lists[0].size() != 0;
  if (lists.size() == 2) return pair_matches(lists[0], lists[1], slop);
  continue_chains(lists[0], lists[1], slop, lists.size() == 2, reachable);
  for (std::size_t i = 2; i < lists.size() && !reachable.empty(); ++i) {
    continue_chains(reachable, lists[i], slop, i + 1 == lists.size(), next);
    reachable.swap(next);
  }
  return !reachable.empty();
}

// The positions of a postings iterator's current document, read in place.
struct RecordPositions {
  const BlockRecord* record = nullptr;
  std::size_t size() const { return record->term_freq; }
  std::uint32_t operator[](std::size_t i) const {
    return record->position(static_cast<std::uint32_t>(i));
  }
};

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
  std::vector<RecordPositions> positions(tokens.size());
  std::vector<std::uint32_t> reachable, next;
  DocId target = 0;
  for (;;) {
    const bool found = VIMO_TRY(candidates.align(target));
    if (!found) break;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      positions[i].record = &candidates.child(i).record();
    }
    const PostingsIterator& first = candidates.child(0);
    if (positions_match(std::span<const RecordPositions>(positions), slop, reachable, next)) {
      hits.push_back({first.doc(), first.score()});
    }
    VIMO_TRY(candidates.advance());
    if (candidates.child(0).exhausted()) break;
    target = candidates.child(0).doc();
  }
  if (hits.empty()) return std::nullopt;
  return make_scored_list_iterator(std::move(hits));
}

SearchResult search(const SegmentPtr& segment, const TextSearchContext& context, const Query& query,
                    const PreparedTextQuery& prepared) {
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
          return search_prefix(segment, term_value_to_text(q.value));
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
          return search_range(segment, q);
        }
      },
      query.as_variant());
}

}  // namespace

Result<PreparedTextQuery> prepare_text_query(const Query& query) {
  PreparedTextQuery prepared;
  if (const auto* regexp = std::get_if<RegexpQuery>(&query.as_variant())) {
    // A pattern whose automaton takes long to build stops with the search's time.
    const transducer_regex::RegexAutomaton::StopCheck stop = [] {
      return search_budget_exhausted();
    };
    auto automaton =
        transducer_regex::RegexAutomaton::create(term_value_to_text(regexp->value), &stop);
    if (!automaton) {
      if (automaton.error().get_if<transducer_regex::RegexAutomatonError::Stopped>()) {
        VIMO_TRY(search_budget_spend());
      }
      return std::unexpected(Error(automaton.error()));
    }
    prepared.automaton =
        std::make_shared<const transducer_regex::RegexAutomaton>(std::move(*automaton));
  } else if (const auto* fuzzy = std::get_if<FuzzyQuery>(&query.as_variant())) {
    // The automaton depends on the word and the distance alone, and a search on every text
    // field asks for the same one once per field: the thread keeps the last one it built.
    struct LastBuilt {
      std::string value;
      std::uint32_t distance = 0;
      std::shared_ptr<const transducer::LevenshteinAutomaton> automaton;
    };
    thread_local LastBuilt last;
    const std::uint32_t distance = saturating_u32(fuzzy->fuzziness);
    if (!last.automaton || last.value != fuzzy->value || last.distance != distance) {
      // Segments walk their decoded dictionaries, which never ask for live bytes.
      auto automaton = transducer::LevenshteinAutomaton::create(
          fuzzy->value, distance, transducer::LevenshteinAutomaton::LiveBytes::kSkip);
      if (!automaton) return std::unexpected(Error(automaton.error()));
      last.automaton =
          std::make_shared<const transducer::LevenshteinAutomaton>(std::move(*automaton));
      last.value = fuzzy->value;
      last.distance = distance;
    }
    prepared.automaton = last.automaton;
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
  std::vector<std::uint32_t> reachable;
  std::vector<std::uint32_t> next;
  return positions_match(positions, slop, reachable, next);
}

std::uint32_t saturating_u32(float value) {
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::string term_value_to_text(const Term& term) { return text_form(term); }

}  // namespace vimo::engine
