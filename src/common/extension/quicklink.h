// Quicklinks and command actions: the records behind a quicklink extension (a link template
// with named placeholders, filled in by the user when opened) and a command extension (a
// program with fixed arguments), and the template language of quicklink links.
//
// Template text, as in manifests:  "https://x.org/search?q={query}&lang={argument_name: lang,
// default: 'en'}". `parse_quicklink_link` turns it into components, `format_quicklink_link`
// writes components back as template text. In open actions and command arguments a link
// travels in its object form ({"components": [...]}) instead.
//
// Plain values and pure functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/json/value.h"

namespace vimo::extension {

// Literal text, copied into the link unchanged.
struct StaticStr {
  std::string text;
  friend bool operator==(const StaticStr&, const StaticStr&) = default;
};

// A placeholder filled with the argument named `argument_name`, else `default_value` (the
// JSON key `default`), else nothing.
struct DynamicPlaceholder {
  std::string argument_name;
  std::optional<std::string> default_value;
  friend bool operator==(const DynamicPlaceholder&, const DynamicPlaceholder&) = default;
};

struct QuicklinkLinkComponent : std::variant<StaticStr, DynamicPlaceholder> {
  using variant::variant;
};

// A link produced by parse_quicklink_link holds no empty StaticStr and never two adjacent
// ones; a link read in object form may break both rules, and every operation accepts it.
struct QuicklinkLink {
  std::vector<QuicklinkLinkComponent> components;
  friend bool operator==(const QuicklinkLink&, const QuicklinkLink&) = default;
};

struct Quicklink {
  QuicklinkLink link;
  // The application to open the filled link with.
  std::optional<std::string> open_with;
  friend bool operator==(const Quicklink&, const Quicklink&) = default;
};

struct CommandAction {
  std::string exec;
  // Unset and empty are different values.
  std::optional<std::vector<std::string>> args;
  friend bool operator==(const CommandAction&, const CommandAction&) = default;
};

// Parses a template text. Errors (plain texts): "Unmatched opening brace at position <n>"
// (n counted in characters), "Unknown key '<key>' in placeholder", "Missing argument_name
// in placeholder". No partial link is returned.
std::expected<QuicklinkLink, std::string> parse_quicklink_link(std::string_view text);

// The template text of `link`. Every link parse_quicklink_link produces reads back equal.
// There is no escaping: literal text holding "{", and names or defaults holding ","
// (possible only in the object form), do not parse back.
std::string format_quicklink_link(const QuicklinkLink& link);

// The distinct placeholder names of `link` in order of first occurrence, each with the
// default of its last occurrence (null when that one has none), as a JSON object. A link
// without placeholders gives {}.
json::Object quicklink_link_arguments(const QuicklinkLink& link);

// The text a quicklink opens: literal pieces as they are; each placeholder takes the entry of
// `args` named by it (which must be a JSON string), else its default, else nothing.
// When the text before the first placeholder starts with a URL scheme ("https:", "mailto:"),
// inserted values are percent-encoded (everything but A-Z a-z 0-9 - . _ ~), so a value cannot
// change which URL, host, path or query the link points at. Other links (a whole URL given as
// the only placeholder, a file path) get the values unchanged.
// Fails with "quicklink should provide string arguments" when a used entry is no string.
std::expected<std::string, std::string> fill_quicklink_link(const QuicklinkLink& link,
                                                            const json::Object* args);

// "CommandAction { exec: \"prog\", args: [\"a\", \"b\"] }" (args: None when unset), for logs.
std::string debug_string(const CommandAction& action);

}  // namespace vimo::extension
