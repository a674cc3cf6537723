#include "src/extension/commands/extension_commands.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "src/common/document/on_opened.h"
#include "src/extension/hits/hits.h"
#include "src/extension/model/arguments.h"
#include "src/extension/model/manifest_io.h"
#include "src/extension/model/quicklink.h"

namespace vimo::extension {
namespace {

using dispatch::arg;
using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;
using std::optional;
using std::string;

HandlerResult extension_on_opened(CommandArgs& args) {
  auto extension = args.get<Extension>("extension");
  if (!args.ok()) return args.failure();
  std::optional<common::OnOpened> on_opened = on_open(extension);
  return on_opened ? common::on_opened_to_value(*on_opened) : json::Value(nullptr);
}

HandlerResult is_extension_compatible(CommandArgs& args) {
  auto extension = args.get<Extension>("extension");
  if (!args.ok()) return args.failure();
  return json::Value(is_compatible(extension));
}

// The link comes as its object form or as template text.
HandlerResult quicklink_link_arguments_command(CommandArgs& args) {
  auto argument = args.get<json::Value>("quicklinkLink");
  if (!args.ok()) return args.failure();
  json::Result<QuicklinkLink> link = quicklink_link_from_argument(argument);
  if (!link) {
    return error_text(
        fmt::format("invalid args `quicklinkLink` for command `quicklink_link_arguments`: {}",
                    link.error().to_string()));
  }
  return json::Value(quicklink_link_arguments(*link));
}

}  // namespace

void register_extension_commands(dispatch::CommandTable& table) {
  using Strings = std::vector<string>;
  table.add_immediate("extension_on_opened", &extension_on_opened);
  table.add_immediate("is_extension_compatible", &is_extension_compatible);
  table.add_immediate("quicklink_link_arguments", &quicklink_link_arguments_command);

  // Management, the store and the extension API: not built yet.
  table.add_pending("list_extensions",
                    {arg<optional<string>>("query"), arg<optional<ExtensionType>>("extensionType"),
                     arg<bool>("listEnabled")});
  table.add_pending("enable_extension", {arg<ExtensionBundleId>("bundleId")});
  table.add_pending("disable_extension", {arg<ExtensionBundleId>("bundleId")});
  table.add_pending("set_extension_alias",
                    {arg<ExtensionBundleId>("bundleId"), arg<string>("alias")});
  table.add_pending("register_extension_hotkey",
                    {arg<ExtensionBundleId>("bundleId"), arg<string>("hotkey")});
  table.add_pending("unregister_extension_hotkey", {arg<ExtensionBundleId>("bundleId")});
  table.add_pending("is_extension_enabled", {arg<ExtensionBundleId>("bundleId")});
  table.add_pending("open_third_party_extension", {arg<ExtensionBundleId>("bundleId")});
  table.add_pending("search_extension", {arg<optional<Strings>>("queryParams")});
  table.add_pending("extension_detail", {arg<string>("id")});
  table.add_pending("install_extension_from_store", {arg<string>("id")});
  table.add_pending("install_local_extension", {arg<string>("path")});
  table.add_pending("uninstall_extension", {arg<string>("developer"), arg<string>("extensionId")});
  table.add_pending("apis", {}, /*immediate=*/true);
  table.add_pending("read_dir", {arg<string>("path")});
}

}  // namespace vimo::extension
