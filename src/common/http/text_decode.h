// Turning reply bytes into text: the charset parameter of the Content-Type decides, with
// labels resolved as web browsers resolve them (so "iso-8859-1" and "ascii" mean
// windows-1252), and a byte-order mark at the start (UTF-8, UTF-16LE, UTF-16BE) overrides the
// label and is removed. A missing or unknown label means UTF-8; invalid byte sequences
// become U+FFFD. Conversion goes through ICU. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vimo::http {

// The charset parameter of a Content-Type value ("text/plain; charset=\"utf-8\""), if any.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The canonical name of the encoding a label names ("latin1" -> "windows-1252"), or
// nothing when the label names none.
std::optional<std::string_view> resolve_encoding_label(std::string_view label);

// `bytes` decoded to UTF-8 by the rules above.
std::string decode_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace vimo::http
