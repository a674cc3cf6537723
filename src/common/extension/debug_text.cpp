/*
 * Renders a manifest as one line of structure notation for error messages. The public function
 * chains one field call per member on a Record, and small renderers turn each member into text
 * first. Optional and list renderers take another renderer as an argument, so nested shapes are
 * built by combining them. Sub-extensions lead back into the public function, so the output nests
 * as deep as the manifest does.
 */
#include "src/common/extension/debug_text.h"

#include <string_view>
#include <utility>

#include "lib/json/format.h"
#include "lib/json/writer.h"

namespace vimo::extension {
namespace {

// Builds "Name { a: 1, b: 2 }".
class Record {
 public:
  // The opening brace is written here and the closing one by done, so a record without fields
  // would show two spaces between the braces.
  explicit Record(std::string_view name) : out_(name) { out_ += " { "; }

  // Appends value as it stands: the caller must already have quoted or rendered it. Returning the
  // record itself lets calls chain on a temporary, which lives until the end of the full
  // expression.
  Record& field(std::string_view name, std::string_view value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value;
    return *this;
  }

  // Returns a closed copy and leaves out_ open.
  std::string done() const { return out_ + " }"; }

 private:
  std::string out_;
  // Keeps the separator off the first field, so commas stand only between fields.
  bool first_ = true;
};

// Lets the quoting function be passed by name as a renderer to optional and list.
std::string text(std::string_view s) { return json::debug_quoted(s); }
std::string boolean(bool b) { return b ? "true" : "false"; }

// Calls render only when a value is set, so renderers take the plain type and need no check of
// their own.
template <class T, class F>
std::string optional(const std::optional<T>& value, F&& render) {
  return value ? "Some(" + render(*value) + ")" : std::string("None");
}

// An empty range gives just the two delimiters, "[]" by default. For platforms the caller passes
// braces: a set of kLinux and kMacos reads "{Macos, Linux}", since the set iterates in enumerator
// order.
template <class Range, class F>
std::string list(const Range& items, F&& render, std::string_view open = "[",
                 std::string_view close = "]") {
  std::string out(open);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += render(item);
  }
  return out += close;
}

// These are variant names, not the display texts: kAiExtension gives "AiExtension" without a
// space. kUnknown leaves the switch and shares the final return with values outside the
// enumeration.
std::string_view variant_name(ExtensionType type) {
  switch (type) {
    case ExtensionType::kGroup:
      return "Group";
    case ExtensionType::kExtension:
      return "Extension";
    case ExtensionType::kCommand:
      return "Command";
    case ExtensionType::kApplication:
      return "Application";
    case ExtensionType::kScript:
      return "Script";
    case ExtensionType::kQuicklink:
      return "Quicklink";
    case ExtensionType::kSetting:
      return "Setting";
    case ExtensionType::kCalculator:
      return "Calculator";
    case ExtensionType::kAiExtension:
      return "AiExtension";
    case ExtensionType::kView:
      return "View";
    case ExtensionType::kUnknown:
      break;
  }
  return "Unknown";
}

// kWindows takes the final return, so a value outside the enumeration also reads "Windows".
std::string platform(Platform p) {
  switch (p) {
    case Platform::kMacos:
      return "Macos";
    case Platform::kLinux:
      return "Linux";
    case Platform::kWindows:
      break;
  }
  return "Windows";
}

// Both flags must be tested first; otherwise a read-write entry would stop at "READ".
std::string access(FileSystemAccess a) {
  if (a.can_read() && a.can_write()) return "READ | WRITE";
  if (a.can_read()) return "READ";
  if (a.can_write()) return "WRITE";
  return "(empty)";
}

std::string component(const QuicklinkLinkComponent& c) {
  if (const auto* s = std::get_if<StaticStr>(&c)) return "StaticStr(" + text(s->text) + ")";
  // Throws std::bad_variant_access if the component is neither kind, so a new alternative needs
  // its own branch before this line.
  const auto& p = std::get<DynamicPlaceholder>(c);
  return Record("DynamicPlaceholder")
      .field("argument_name", text(p.argument_name))
      .field("default", optional(p.default_value, text))
      .done();
}

// Shows the link as its list of components, not as the template text that manifests use.
std::string quicklink(const Quicklink& q) {
  return Record("Quicklink")
      .field("link",
             Record("QuicklinkLink").field("components", list(q.link.components, component)).done())
      .field("open_with", optional(q.open_with, text))
      .done();
}

std::string settings(const ExtensionSettings& s) {
  return Record("ExtensionSettings")
      .field("hide_before_open", optional(s.hide_before_open, boolean))
      .done();
}

std::string ui(const ViewExtensionUISettings& u) {
  // std::to_string is overloaded, so it cannot be passed as a renderer by name; the lambda fixes
  // the argument type.
  auto number = [](std::uint32_t n) { return std::to_string(n); };
  return Record("ViewExtensionUISettings")
      .field("search_bar", boolean(u.search_bar))
      .field("filter_bar", boolean(u.filter_bar))
      .field("footer", boolean(u.footer))
      .field("width", optional(u.width, number))
      .field("height", optional(u.height, number))
      .field("resizable", boolean(u.resizable))
      .field("detachable", boolean(u.detachable))
      .done();
}

std::string permission(const ExtensionPermission& p) {
  auto fs = [](const ExtensionFileSystemPermission& e) {
    return Record("ExtensionFileSystemPermission")
        .field("path", text(e.path))
        .field("access", access(e.access))
        .done();
  };
  auto http = [](const ExtensionHttpPermission& e) {
    return Record("ExtensionHttpPermission").field("host", text(e.host)).done();
  };
  auto texts = [](const std::vector<std::string>& v) { return list(v, text); };
  // An unset list and an empty one stay distinct: fs reads "None" when unset and "Some([])" when
  // set but empty.
  return Record("ExtensionPermission")
      .field("fs", optional(p.fs, [&](const auto& v) { return list(v, fs); }))
      .field("http", optional(p.http, [&](const auto& v) { return list(v, http); }))
      .field("api", optional(p.api, texts))
      .done();
}

// Closes the recursion: each nested record is rendered in full by debug_text.
std::string extensions(const std::vector<Extension>& v) {
  return list(v, [](const Extension& e) { return debug_text(e); });
}

}  // namespace

// The fields are listed by hand, so a member added to Extension appears only once it is added
// here, at its place in the declaration order.
std::string debug_text(const Extension& e) {
  // Compact JSON brings its own quotes, so a version held as a JSON string reads Some("1.0")
  // without further quoting.
  auto json_value = [](const json::Value& v) { return json::to_compact(v); };
  return Record("Extension")
      .field("id", text(e.id))
      .field("name", text(e.name))
      .field("developer", optional(e.developer, text))
      .field(
          "platforms",
          optional(e.platforms, [](const Platforms& set) { return list(set, platform, "{", "}"); }))
      .field("description", text(e.description))
      .field("icon", text(e.icon))
      .field("type", variant_name(e.type))
      .field("action", optional(e.action, [](const CommandAction& a) { return debug_string(a); }))
      .field("quicklink", optional(e.quicklink, quicklink))
      .field("commands", optional(e.commands, extensions))
      .field("scripts", optional(e.scripts, extensions))
      .field("quicklinks", optional(e.quicklinks, extensions))
      .field("views", optional(e.views, extensions))
      .field("alias", optional(e.alias, text))
      .field("hotkey", optional(e.hotkey, text))
      .field("enabled", boolean(e.enabled))
      .field("settings", optional(e.settings, settings))
      .field("page", optional(e.page, text))
      .field("ui", optional(e.ui, ui))
      .field("permission", optional(e.permission, permission))
      .field("minimum_vimo_version", optional(e.minimum_vimo_version, minimum_version_text))
      .field("screenshots", optional(e.screenshots, json_value))
      .field("url", optional(e.url, json_value))
      .field("version", optional(e.version, json_value))
      .done();
}

}  // namespace vimo::extension
