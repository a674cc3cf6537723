/*
 * Renders a search's settings and its parsed query as single-line text for explanations. Both
 * functions build one string from left to right, mixing fmt for plain values with append helpers
 * for strings, enums and queries, so the order of the statements is the order of the output.
 */
#include "lib/engine/src/search/engine_search/query_context.h"

#include <fmt/format.h>

#include "lib/engine/src/search/query/query_format.h"
#include "lib/json/format.h"

namespace vimo::engine {

std::string debug_form(const QueryContext& c) {
  std::string out = "QueryContext { tracing_id: ";
  json::append_debug_quoted(out, c.tracing_id);
  out += fmt::format(", explains_enabled: {}, default_field: ", c.explains_enabled);
  json::append_debug_quoted(out, c.default_field);
  out += ", default_operator: ";
  append_debug_form(out, c.default_operator);
  out += ", original_query: ";
  // An optional value is written as Some(...) or None, so an absent query stays distinct from a
  // present one.
  if (c.original_query) {
    out += "Some(";
    append_debug_form(out, *c.original_query);
    out += ")";
  } else {
    out += "None";
  }
  out += fmt::format(
      ", support_wildcard_in_field_name: {}, from: {}, size: {}, "
      "default_query_iterator_batch_size: {}, default_cross_fields_strategy: ",
      c.support_wildcard_in_field_name, c.from, c.size, c.default_query_iterator_batch_size);
  append_debug_form(out, c.default_cross_fields_strategy);
  out += " }";
  return out;
}

std::string parsed_query_text_form(const ParsedQuery& request) {
  std::string out;
  const bool* flag = std::get_if<bool>(&request.track_total_hits.as_variant());
  // A null flag means the variant holds something other than a bool, such as a count, and is
  // printed; so is true. Only false drops the part.
  if (flag == nullptr || *flag) {
    out += "[track_total_hits: ";
    append_debug_form(out, request.track_total_hits);
    out += "] ";
  }
  out += fmt::format("[from: {}] [size: {}] ", request.from, request.size);
  append_text_form(out, request.query);
  return out;
}

}  // namespace vimo::engine
