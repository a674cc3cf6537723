/*
 * Renders an error and its causes as text in one of two layouts. The outermost error's text is
 * printed first, and both layouts get the rest from the same walk along the causes, so they agree
 * on order and differ only in punctuation.
 */
#include "lib/common/error_chain.h"

#include <fmt/format.h>

#include <vector>

namespace vimo {
namespace {

// Leaves out the text of `error` itself, since the callers print that separately. The walk ends
// only when a cause reports none, so the chain must be finite.
std::vector<std::string> cause_texts(ErrorRef error) {
  std::vector<std::string> texts;
  for (auto cause = error.cause(); cause; cause = cause->cause()) {
    texts.push_back(cause->to_string());
  }
  return texts;
}

std::string single_line(ErrorRef error) {
  std::string out = "'" + error.to_string() + "'";
  std::vector<std::string> causes = cause_texts(error);
  if (causes.empty()) return out;
  out += ", caused by: [";
  for (size_t i = 0; i < causes.size(); ++i) {
    if (i > 0) out += ' ';
    out += '\'';
    out += causes[i];
    out += '\'';
  }
  out += "]";
  return out;
}

std::string multi_line(ErrorRef error) {
  std::string out = error.to_string();
  std::vector<std::string> causes = cause_texts(error);
  if (causes.empty()) return out;
  out += causes.size() == 1 ? "\nCaused by this error:"
                            : "\nCaused by these errors (recent errors listed first):";
  for (size_t i = 0; i < causes.size(); ++i) {
    // Right-aligned to three columns, so entry 1 starts with two spaces and entry 12 with one,
    // keeping the texts lined up through 999.
    out += fmt::format("\n{:>3}: {}", i + 1, causes[i]);
  }
  return out;
}

}  // namespace

std::string error_chain_to_string(ErrorRef error, ChainStyle style) {
  return style == ChainStyle::kSingleLine ? single_line(error) : multi_line(error);
}

}  // namespace vimo
