// The extension model's records as command arguments: the dispatcher finds these readers
// by the argument's type (src/dispatch/command_args.h). An extension argument follows the
// same rules as a manifest read from a parsed value; the JSON binding is instantiated
// once, in arguments.cpp. Pure functions; any thread.
#pragma once

#include <type_traits>

#include "lib/json/error.h"
#include "lib/json/value.h"
#include "src/common/extension/extension.h"
#include "src/common/extension/extension_type.h"

namespace vimo::extension {

json::Result<Extension> read_argument(const json::Value& value, std::type_identity<Extension>);
json::Result<ExtensionBundleId> read_argument(const json::Value& value,
                                              std::type_identity<ExtensionBundleId>);
json::Result<ExtensionType> read_argument(const json::Value& value,
                                          std::type_identity<ExtensionType>);

// The JSON form the readers above take back: {"developer", "extension_id", "sub_extension_id"}.
json::Value bundle_id_to_value(const ExtensionBundleId& bundle);

}  // namespace vimo::extension
