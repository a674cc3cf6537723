// Guessing a file's media type from its name, through the desktop's shared MIME database,
// for picking its icon. The database lives in the user's folders too, where a FIFO or a
// link to a device may stand in for one of its files: such a database is not read at all,
// and one guess that never returns keeps no later guess waiting.
//
// Any thread; a call waits at most a short while.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vimo::os {

// The media type ("text/plain") the file name points to; nothing when the name says
// nothing certain or the database cannot be used.
std::optional<std::string> guess_media_type(std::string_view path);

}  // namespace vimo::os
