// QueryContext: the settings of one search, filled by the search from the caller's request,
// and its debug form (the first explanation line). A plain value copied per search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/engine/src/search/query/params.h"
#include "lib/engine/src/search/query/query.h"

namespace vimo::engine {

inline constexpr std::uint32_t kSearchBatchSize = 1024;

struct QueryContext {
  std::string tracing_id;
  bool explains_enabled = false;
  std::string default_field = "*";
  Operator default_operator = Operator::Or;
  std::optional<OriginalQuery> original_query;
  bool support_wildcard_in_field_name = false;
  std::uint64_t from = 0;
  std::uint64_t size = 10;
  std::uint32_t default_query_iterator_batch_size = kSearchBatchSize;
  CrossFieldsStrategy default_cross_fields_strategy = CrossFieldsStrategy::BestFields;
};

// QueryContext { tracing_id: "t", explains_enabled: true, ..., default_cross_fields_strategy:
// BestFields }
std::string debug_form(const QueryContext& context);

// [track_total_hits: Integer(5)] [from: 0] [size: 10] <query text form>; the first part is
// left out when track_total_hits is Boolean(false).
std::string parsed_query_text_form(const ParsedQuery& request);

}  // namespace vimo::engine
