// Stops the program on a broken invariant that only a programming error can reach.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vimo::engine::detail {

[[noreturn]] inline void bkd_fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace vimo::engine::detail
