// Every command of the interface, with its argument keys and handler.
#pragma once

#include <vector>

#include "src/lib/dispatch/command.h"

namespace vimo::dispatch {

std::vector<Command> all_commands();

}  // namespace vimo::dispatch
