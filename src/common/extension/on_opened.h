// The open action of an extension: what opening it does (run a command's program, fill and
// open a quicklink, show a view's page), with the extension's settings and permission carried
// along. It travels to the interface inside a search hit's `OnOpened` (src/common/document)
// and comes back with the command `open`; this module builds, copies, reads and writes
// actions but never carries one out.
//
// An action owns copies of everything it holds: it stays valid when the manifest it was built
// from changes or goes away. Plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "src/common/extension/extension.h"

namespace vimo::extension {

struct OnOpenedCommand {
  CommandAction action;
  friend bool operator==(const OnOpenedCommand&, const OnOpenedCommand&) = default;
};

struct OnOpenedQuicklink {
  QuicklinkLink link;  // in JSON always the object form, {"components": [...]}
  std::optional<std::string> open_with;
  friend bool operator==(const OnOpenedQuicklink&, const OnOpenedQuicklink&) = default;
};

struct OnOpenedView {
  std::string name;
  std::string icon;
  std::string page;
  std::optional<ViewExtensionUISettings> ui;
  friend bool operator==(const OnOpenedView&, const OnOpenedView&) = default;
};

// The kinds "Command", "Quicklink", "View", in this order.
struct ExtensionOnOpenedType : std::variant<OnOpenedCommand, OnOpenedQuicklink, OnOpenedView> {
  using variant::variant;
};

struct ExtensionOnOpened {
  ExtensionOnOpenedType ty;
  std::optional<ExtensionSettings> settings;
  std::optional<ExtensionPermission> permission;
  friend bool operator==(const ExtensionOnOpened&, const ExtensionOnOpened&) = default;
};

// The action of `extension` (a main extension or a sub-extension; only its own fields count):
// a command with `action`, a quicklink with `quicklink` and a view with `page` have one,
// carrying copies of the record's `settings` and `permission`; every other record has none.
std::optional<ExtensionOnOpened> extension_on_opened_of(const Extension& extension);

// Whether extension_on_opened_of gives an action, without building it.
bool is_openable(const Extension& extension);

}  // namespace vimo::extension
