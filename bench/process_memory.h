// The benchmarks' reading of their own memory: the resident set and its peak.
#pragma once

#include <fstream>
#include <string>

namespace vimo::bench {

// A size line of /proc/self/status in KiB: "VmRSS" (the resident set now) or "VmHWM"
// (its peak so far); 0 when it cannot be read.
inline long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  const std::string wanted = key + ":";
  std::string name;
  long value = 0;
  while (in >> name) {
    if (name == wanted) {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// Resets the peak resident set to the present one, so that the next reading of "VmHWM"
// measures from here.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace vimo::bench
