// Reading and writing manifests (`Extension`, src/common/extension/extension.h).
//
// Readers, one per kind of input, all with the same rules: object or positional-array form;
// keys matched exactly, unknown keys skipped (and kept in Extension::unknown_members); null is
// unset for optional fields and a type error for the others; the first missing required key
// in field order (id, name, description, icon, type) fails with "missing field `x`"; the
// readers of text also reject repeated keys, trailing characters and nesting beyond 127
// levels, and end every message with " at line L column C". No reader returns a partial
// record.
//
// Writers: `write_extension_json` produces the pretty `plugin.json` text (two-space indent),
// `write_extension_list_json` the compact list sent to the interface; both emit the same keys
// in the same order. `write_extension_file` replaces a `plugin.json` atomically.
//
// Pure functions apart from the file members; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/json/error.h"
#include "lib/json/value.h"
#include "src/common/extension/extension.h"

namespace vimo::json {
class Writer;
}

namespace vimo::extension {

// From a parsed JSON value (the installers, after adjusting a parsed plugin.json). A parsed
// value holds each key once, so repeated keys cannot be reported here.
json::Result<Extension> deserialize_extension_from_value(const json::Value& value);

// From a command argument held by the command bridge; the same rules as from a value.
json::Result<Extension> deserialize_extension_from_ipc(const json::Value& value);

// From the complete bytes of a plugin.json.
json::Result<Extension> parse_extension_from_slice(std::string_view bytes);

// From an open file descriptor, read from its current position to its end. Takes ownership
// of `fd` and closes it before returning, whatever the outcome. A read error other than an
// interruption fails with an input-output error that has no position.
json::Result<Extension> extension_from_reader(int fd);

// The `quicklinkLink` argument of `quicklink_link_arguments`: the template text of a
// quicklink (parsed with parse_quicklink_link; a template that does not parse fails with its
// message), or the object form {"components": [...]} of an open action.
json::Result<QuicklinkLink> quicklink_link_from_argument(const json::Value& value);

// Appends the pretty form of `extension` (the text of a plugin.json, no final line break).
void write_extension_json(const Extension& extension, std::string& out);
std::string write_extension_json(const Extension& extension);

// Appends one compact JSON array holding each record in order.
void write_extension_list_json(std::span<const Extension> extensions, std::string& out);

// Compact member writers shared by other JSON writers: `key` followed by null when the value
// is absent, else the list of strings / the value. REQUIRES: `w` is inside an object.
void write_optional_text_list_entry(json::Writer& w, std::string_view key,
                                    const std::optional<std::vector<std::string>>& list);
void write_optional_json_value_entry(json::Writer& w, std::string_view key,
                                     const std::optional<json::Value>& value);

// Why a manifest file could not be written: the step and the system's error.
struct ManifestWriteError {
  std::string step;  // e.g. "create temporary file"
  std::filesystem::path path;
  std::error_code code;
  std::string to_string() const;
};

// Writes `extension` in the pretty form to `path` so that the file is either left as it was
// or holds the complete new text: a temporary file in the same folder, flushed to disk, then
// renamed over `path`. The temporary file is removed on failure.
std::expected<void, ManifestWriteError> write_extension_file(const std::filesystem::path& path,
                                                             const Extension& extension);

}  // namespace vimo::extension
