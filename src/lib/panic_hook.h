// The panic report: when the program stops on a broken invariant, a report with the
// time, the place, the message and a backtrace is written to a file in the log folder
// named by the local time, and printed to standard output.
//
// Runs on whichever thread panics, possibly several at once; it never fails outward:
// problems are reported on standard error.
#pragma once

#include <string>

#include "lib/common/panic.h"

namespace vimo {

// Every report file name ends with this.
inline constexpr std::string_view kPanicReportSuffix = "-panic.log";

void panic_hook(const PanicInfo& info);

// The report text: "Time: [..]\nLocation: [file:line:column]\nMessage: [..]\nBacktrace: \n..".
std::string format_panic_report(const std::string& time_text, const PanicInfo& info,
                                const std::string& backtrace);

}  // namespace vimo
