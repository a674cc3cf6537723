/*
 * Turns the errors of the regex automaton into display text. `RegexAutomatonError` chooses the
 * text by the case it holds and hands a syntax error on to that record's own `to_string`.
 */
#include "lib/transducer_regex/error.h"

#include <fmt/format.h>

#include "lib/common/overloaded.h"

namespace vimo::transducer_regex {

std::string RegexSyntaxError::to_string() const {
  // A pattern nested too deeply is reported without a position, so `near` and `offset` are left
  // out rather than printed with meaningless values.
  if (too_deep) return "Error parsing regex: " + description;
  return fmt::format("Error parsing regex near '{}' at character offset {}: {}", near, offset,
                     description);
}

std::string RegexAutomatonError::to_string() const {
  // There is one lambda per case and no catch-all, so a case added to the variant without its text
  // here fails to compile.
  return std::visit(
      Overloaded{
          [](const Syntax& e) { return e.error.to_string(); },
          [](const CompiledTooBig& e) {
            return fmt::format("Compiled regex exceeds size limit of {} bytes", e.limit);
          },
          [](const TooManyStates& e) {
            return fmt::format("Compiled regex exceeds size limit of {} states", e.limit);
          },
          [](const NoLazy&) {
            return std::string("Lazy repetition operators such as '+?' are not allowed.");
          },
          [](const NoWordBoundary&) {
            return std::string("Word boundary operators are not allowed.");
          },
          [](const NoEmpty&) {
            return std::string("Empty match operators are not allowed (hopefully temporary).");
          },
          [](const NoBytes&) { return std::string("Byte literals are not allowed."); },
          [](const Stopped&) { return std::string("Building the regex automaton was stopped."); },
      },
      value());
}

}  // namespace vimo::transducer_regex
