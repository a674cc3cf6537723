// Per-field text search: one leaf query against one segment of a text field.
//
// The result is none when no document of the segment can match, or an iterator over the
// matching documents, each with the BM25 score stored for the term when the segment was
// written (no score is computed here and no boost applied). Term-level kinds (term, prefix,
// fuzzy, suffix, wildcard, regexp, range) compare their text with the dictionary byte for
// byte; match and phrase queries analyse their text first, with the query's analyzer, else
// the field's search analyzer, else "standard". Multi-term kinds unite the postings of the
// selected terms (in dictionary order; none when no term is selected).
//
// Phrase queries intersect the tokens' postings and then check each candidate's positions
// with phrase_positions_match, in time linear in the number of positions.
//
// Failures are returned, never hidden: a block that does not load (at any point of the
// iteration), a dictionary that does not read, an automaton that is too large, an unknown
// analyzer, a term id missing from the postings meta (DataCorrupted). A query kind that the
// store's planner executes itself (match_all, match_none, bool, query_string) is refused
// with SearchError InvalidRequest.
//
// Reads only immutable data; runs on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/engine/src/analysis/analyzer.h"
#include "lib/engine/src/document/schema.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/index/immutable/inverted/segment.h"
#include "lib/transducer/src/automaton/automaton.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"
#include "lib/engine/src/search/query/query.h"

namespace vimo::engine {

// What the store lends a text search: the analyzers and the frozen schema.
struct TextSearchContext {
  const AnalyzerRegistry& analyzers;
  const Schema& schema;
};

// What a query needs on every segment, built once per search: the automaton of a regexp or
// fuzzy query (its construction may take far longer than walking one dictionary with it).
struct PreparedTextQuery {
  std::shared_ptr<const transducer::Automaton> automaton;
};

// Builds the automaton of a regexp or fuzzy query (its error when the pattern does not
// compile or needs too many states); nothing for other kinds.
Result<PreparedTextQuery> prepare_text_query(const Query& query);

// inverted_field_search; the first form builds what the query needs itself.
Result<std::optional<DocIdIteratorPtr>> inverted_field_search(
    const std::shared_ptr<const InvertedSegment>& segment, const TextSearchContext& context,
    const Query& query);
Result<std::optional<DocIdIteratorPtr>> inverted_field_search(
    const std::shared_ptr<const InvertedSegment>& segment, const TextSearchContext& context,
    const Query& query, const PreparedTextQuery& prepared);

// segment_term_postings: the postings of `term`, none when the segment lacks it.
Result<std::optional<PostingsIterator>> segment_term_postings(
    const std::shared_ptr<const InvertedSegment>& segment, std::string_view term);

// True when the lists (one per phrase token, each ascending) hold positions p0 < p1 < ...
// with p(i+1) - p(i) - 1 <= slop for every i.
bool phrase_positions_match(std::span<const std::vector<std::uint32_t>> positions,
                            std::uint32_t slop);

// The float-to-u32 conversion of slop and fuzziness: truncation, negative and NaN give 0,
// values from 4294967296 up give 4294967295.
std::uint32_t saturating_u32(float value);

// term_value_to_text: booleans "true"/"false", integers in decimal, floats in their shortest
// form, strings unchanged.
std::string term_value_to_text(const Term& term);

}  // namespace vimo::engine
