/*
 * Formats the element count for error texts: "struct Sso with 1 element", but "0 elements".
 */
#include <fmt/format.h>

#include "lib/json/binding.h"

namespace vimo::json::detail {

std::string with_elements(std::string_view name, std::size_t count) {
  return fmt::format("{} with {} element{}", name, count, count == 1 ? "" : "s");
}

}  // namespace vimo::json::detail
