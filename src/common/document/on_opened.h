// OnOpened: what opening a search hit does. Three kinds: launch an installed application
// (`Application`, a path), open a document or web page (`Document`, a URL), or carry out an
// extension's open action (`Extension`, src/common/extension/on_opened.h).
//
// JSON form: {"Application": {"app_path": ...}}, {"Document": {"url": ...}} or
// {"Extension": {"ty": ..., "settings": ..., "permission": ...}}; the readers and the writer
// are in on_opened_json.h (for .cpp files that use the JSON binding) and below as plain
// functions. Plain values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "lib/json/error.h"
#include "lib/json/value.h"
#include "src/common/extension/on_opened.h"

namespace vimo::common {

struct OnOpenedApplication {
  std::string app_path;
  friend bool operator==(const OnOpenedApplication&, const OnOpenedApplication&) = default;
};

struct OnOpenedDocument {
  std::string url;
  friend bool operator==(const OnOpenedDocument&, const OnOpenedDocument&) = default;
};

struct OnOpened
    : std::variant<OnOpenedApplication, OnOpenedDocument, extension::ExtensionOnOpened> {
  using variant::variant;
};

// The text shown as a hit's `url`: the application's path, the document's URL, for a command
// action its program, one blank and its arguments joined by blanks (the blank stays when there
// are none), and "N/A" for any other extension action.
std::string on_opened_url(const OnOpened& on_opened);

// The `onOpened` argument of the command `open`, read from the parsed argument: a kind's
// fields must be given as an object there.
json::Result<OnOpened> on_opened_from_value(const json::Value& value);
// The same, as the dispatcher reads a command argument of this type.
inline json::Result<OnOpened> read_argument(const json::Value& value,
                                            std::type_identity<OnOpened>) {
  return on_opened_from_value(value);
}
// An OnOpened in JSON text (the `on_opened` of a document in a server's reply).
json::Result<OnOpened> on_opened_from_text(std::string_view text);
// The compact JSON form, every key present (null for unset values).
std::string on_opened_to_json(const OnOpened& on_opened);
json::Value on_opened_to_value(const OnOpened& on_opened);

}  // namespace vimo::common
