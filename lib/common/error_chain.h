// The text form of an error together with every error it was caused by.
//
// Log lines and error texts for the interface use the single-line form:
//   'A', caused by: ['B' 'C']
// Messages that stop the program use the multi-line report. Pure functions; any thread.
#pragma once

#include <string>

#include "lib/common/error_ref.h"

namespace vimo {

enum class ChainStyle { kSingleLine, kMultiLine };

// Renders `error` and its causes, nearest cause first. Quotes and brackets inside the
// display texts are copied as they are.
std::string error_chain_to_string(ErrorRef error, ChainStyle style = ChainStyle::kSingleLine);

}  // namespace vimo
