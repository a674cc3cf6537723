/*
 * Connects the extension commands to the installer, the store client and the folder listing, and
 * turns their outcomes into JSON replies. An asynchronous handler first reads its arguments, then
 * hands them by value to a coroutine that awaits the work and maps success to a JSON value and
 * failure to an error. Installation errors keep their structured JSON form, while search, detail,
 * uninstall and read_dir fail with plain text. For read_dir the permission check is made here, in
 * the same blocking job as the listing; the other commands leave their checks to the code they
 * call.
 */
#include "src/extension/install/install_commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "src/extension/install/file_system_api.h"
#include "src/extension/install/store_client.h"
#include "src/extension/model/arguments.h"
#include "src/runtime/offload.h"

namespace vimo::extension::install {

namespace {

using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;
using runtime::Task;
using Strings = std::vector<std::string>;

// Nothing is read here: the list is fetched each time the callable runs. It holds the installer by
// reference, so the installer must outlive the task that is given the callable.
InstalledList installed_list(Installer& installer) {
  return [&installer] { return installer.installed(); };
}

HandlerResult install_reply(const InstallResult& result) {
  // The error stays an object the page can tell apart by its key, for example
  // {"NotFound":{"id":"missing"}}, where error_text would give only a string.
  if (!result) return std::unexpected(serialize_install_error(result.error()));
  return json::Value(nullptr);
}

Task<HandlerResult> search(InstallCommandServices s, std::optional<Strings> params) {
  auto work = search_extension(s.http, installed_list(*s.installer), std::move(params));
  std::expected<json::Array, std::string> records = co_await std::move(work);
  if (!records) co_return error_text(std::move(records).error());
  co_return json::Value(std::move(*records));
}

Task<HandlerResult> detail(InstallCommandServices s, std::string id) {
  auto work = extension_detail(s.http, installed_list(*s.installer), std::move(id));
  std::expected<json::Value, std::string> record = co_await std::move(work);
  if (!record) co_return error_text(std::move(record).error());
  co_return std::move(*record);
}

// The installer is held by reference across the await. What keeps it alive is the shared_ptr in
// the registered handler, not this coroutine.
Task<HandlerResult> from_store(Installer& installer, std::string id) {
  auto work = installer.install_from_store(std::move(id));
  co_return install_reply(co_await std::move(work));
}

Task<HandlerResult> local(Installer& installer, std::string path) {
  auto work = installer.install_local(std::move(path));
  co_return install_reply(co_await std::move(work));
}

Task<HandlerResult> uninstall(Installer& installer, std::string developer, std::string id) {
  auto work = installer.uninstall(std::move(developer), std::move(id));
  std::expected<void, std::string> done = co_await std::move(work);
  if (!done) co_return error_text(std::move(done).error());
  co_return json::Value(nullptr);
}

// Lists `path` when the view extension `bundle` may read it.
std::expected<std::vector<std::string>, std::string> guarded_read_dir(
    const std::vector<Extension>& installed, const ExtensionBundleId& bundle,
    const std::string& path) {
  auto permission = permission_of(installed, bundle);
  if (!permission) return std::unexpected(permission.error());
  // Both the permission and its API list may be absent, and each is tested before it is
  // dereferenced. An extension with a file-system grant but no API list is therefore refused.
  const bool declared = *permission && (*permission)->api &&
                        std::ranges::find(*(*permission)->api, "fs:read_dir") != (*permission)->api->end();
  // The order matters: may_read is reached only when `declared` holds, and so only with a
  // permission that is present. Both refusals give the same text, so the caller cannot tell which
  // condition failed.
  if (!declared || !may_read(*permission, path)) {
    return std::unexpected("the extension is not allowed to read [" + path + "]");
  }
  return read_dir(path);
}

// The view extension `bundle` names must be installed and its permission must grant
// reading `path`: the core checks this itself, whatever the page checked before.
Task<HandlerResult> read_dir_command(InstallCommandServices s, std::string path,
                                     ExtensionBundleId bundle) {
  // The list is copied before the job starts, and the job owns its copy. An extension uninstalled
  // after this point is still judged by the permission it had here.
  std::expected<std::vector<Extension>, std::string> installed = s.installer->installed();
  if (!installed) co_return error_text(std::move(installed).error());
  auto work = runtime::run_blocking(
      s.runtime, [installed = std::move(*installed), bundle = std::move(bundle),
                  path = std::move(path)]() -> std::expected<std::vector<std::string>, std::string> {
        return guarded_read_dir(installed, bundle, path);
      });
  auto names = co_await std::move(work);
  // Two layers are unwrapped: the outer one is empty when the job gave no result, and the inner
  // one carries the refusal or the system's error.
  if (!names) co_return error_text("the listing was cancelled");
  if (!*names) co_return error_text(std::move(*names).error());
  json::Array out;
  for (std::string& name : **names) out.emplace_back(std::move(name));
  co_return json::Value(std::move(out));
}

}  // namespace

void register_install_commands(dispatch::CommandTable& table,
                               const InstallCommandServices& services) {
  // Handlers that need the services capture a copy. The copies share ownership of the installer,
  // but `runtime` and `http` are references and must outlive the table.
  const InstallCommandServices s = services;
  table.add_async("search_extension", [s](CommandArgs& args) {
    return search(s, args.get<std::optional<Strings>>("queryParams"));
  });
  table.add_async("extension_detail", [s](CommandArgs& args) {
    return detail(s, args.get<std::string>("id"));
  });
  table.add_async("install_extension_from_store", [s](CommandArgs& args) {
    return from_store(*s.installer, args.get<std::string>("id"));
  });
  table.add_async("install_local_extension", [s](CommandArgs& args) {
    return local(*s.installer, args.get<std::string>("path"));
  });
  table.add_async("uninstall_extension", [s](CommandArgs& args) {
    // Read into locals one after the other, because the evaluation order of function arguments is
    // unspecified and `developer` should be looked up first. The coroutine then owns both strings
    // and keeps no reference to `args`.
    auto developer = args.get<std::string>("developer");
    auto id = args.get<std::string>("extensionId");
    return uninstall(*s.installer, std::move(developer), std::move(id));
  });
  table.add_immediate("apis", [](CommandArgs&) -> HandlerResult {
    return json::Value(extension_apis());
  });
  table.add_async("read_dir", [s](CommandArgs& args) {
    auto path = args.get<std::string>("path");
    auto bundle = args.get<ExtensionBundleId>("bundleId");
    return read_dir_command(s, std::move(path), std::move(bundle));
  });
}

}  // namespace vimo::extension::install
