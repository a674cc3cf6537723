// Cutting icon data out of a quick question before it leaves the machine: a question that
// is JSON loses every member named "icon" whose value is a text, at any depth, and is
// written back compactly (so no comma is left dangling); a question without such a member,
// or that is not JSON, is sent unchanged. Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vimo::assistant {

std::string strip_icon_members(std::string_view question);

}  // namespace vimo::assistant
