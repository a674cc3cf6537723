/*
 * Turns the JSON arguments of commands into extension records by forwarding to the shared JSON
 * code. The std::type_identity parameter only picks the overload and is never read. A whole
 * extension goes through the manifest reader, the smaller types straight through json::from_value.
 */
#include "src/extension/model/arguments.h"

#include "src/common/extension/json_forms.h"
#include "src/extension/model/manifest_io.h"

namespace vimo::extension {

json::Result<Extension> read_argument(const json::Value& value, std::type_identity<Extension>) {
  return deserialize_extension_from_ipc(value);
}

json::Result<ExtensionBundleId> read_argument(const json::Value& value,
                                              std::type_identity<ExtensionBundleId>) {
  return json::from_value<ExtensionBundleId>(value);
}

json::Value bundle_id_to_value(const ExtensionBundleId& bundle) { return json::to_value(bundle); }

json::Result<ExtensionType> read_argument(const json::Value& value,
                                          std::type_identity<ExtensionType>) {
  return json::from_value<ExtensionType>(value);
}

}  // namespace vimo::extension
