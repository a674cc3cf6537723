// The computer's host name, which names the local query sources. Asked of the system at
// every call; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vimo::os {

// The host name with invalid UTF-8 sequences replaced, or `fallback` when the system
// gives none.
std::string host_name_or(std::string_view fallback);

}  // namespace vimo::os
