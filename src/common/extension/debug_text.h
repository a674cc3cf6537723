// The debug text of a manifest, for error messages that show a whole extension: the record
// name and every field in declaration order, nested records by their own names, in the
// usual structure notation:
//
//   Extension { id: "a", name: "A", developer: None, ..., action: Some(CommandAction {
//   exec: "ls", args: None }), ..., permission: Some(ExtensionPermission { fs: Some([
//   ExtensionFileSystemPermission { path: "/x", access: READ | WRITE }]), ... }), ... }
//
// (on one line). Texts are debug-quoted, optional values read Some(...) or None, lists
// [...], platform sets {...}, types and platforms by their variant names, the minimum
// version as its version text and store metadata as compact JSON. Members this program
// does not know are not shown. Pure function; any thread.
#pragma once

#include <string>

#include "src/common/extension/extension.h"

namespace vimo::extension {

std::string debug_text(const Extension& extension);

}  // namespace vimo::extension
