/*
 * Binds the extension command names to handlers that read arguments, call the management or hit
 * code and turn the outcome into a reply. The immediate handlers answer on the spot from the
 * extension or link passed in. The management commands copy the services and arguments into a
 * task, and those that may block go through `off_the_workers`, with `change` and `carried`
 * adapting calls that return no value. Opening an installed extension and listing refused hotkeys
 * are coroutines of their own that do not use the blocking pool.
 */
#include "src/extension/commands/extension_commands.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "src/common/document/on_opened.h"
#include "src/extension/hits/hits.h"
#include "src/extension/management/extension_hotkeys.h"
#include "src/extension/management/management.h"
#include "src/extension/model/arguments.h"
#include "src/extension/model/manifest_io.h"
#include "src/common/extension/quicklink.h"
#include "src/runtime/offload.h"

namespace vimo::extension {
namespace {

using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;
using std::optional;
using std::string;

// `get` yields a value even when the argument is missing or malformed, so `ok()` has to be checked
// before that value is used.
HandlerResult extension_on_opened(CommandArgs& args) {
  auto extension = args.get<Extension>("extension");
  if (!args.ok()) return args.failure();
  std::optional<common::OnOpened> on_opened = on_open(extension);
  // Having no open action is a normal answer, sent as null, and not an error.
  return on_opened ? common::on_opened_to_value(*on_opened) : json::Value(nullptr);
}

HandlerResult is_extension_compatible(CommandArgs& args) {
  auto extension = args.get<Extension>("extension");
  if (!args.ok()) return args.failure();
  return json::Value(is_compatible(extension));
}

// The link comes as its object form or as template text.
HandlerResult quicklink_link_arguments_command(CommandArgs& args) {
  // Taken as raw JSON because two forms are accepted. A value of the wrong shape therefore passes
  // `ok()` and fails only in the conversion below, which is why the error text naming the argument
  // and command is built here.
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

using management::ExtensionServices;

// Runs `work` (blocking: it waits for locks, files and the main thread) on the blocking
// pool; its success is `reply(value)`.
template <class Work, class Reply>
runtime::Task<HandlerResult> off_the_workers(runtime::Runtime& runtime, Work work, Reply reply) {
  // `work` and `reply` are parameters by value, so they live in the coroutine frame across this
  // wait. `runtime` is a reference and must outlive the task.
  auto done = co_await runtime::run_blocking(runtime, std::move(work));
  // The result has two layers: the outer one is empty when the pool did not run the work, the
  // inner one holds the work's own error text. Both must be checked, in this order, before
  // `**done` is the value.
  if (!done) co_return error_text("the program is shutting down");
  if (!*done) co_return error_text(std::move(done->error()));
  co_return reply(std::move(**done));
}

// A state change that answers null.
template <class Work>
runtime::Task<HandlerResult> change(ExtensionServices s, Work work) {
  // This is a plain function that returns before the work runs, so the lambda holds its own copy
  // of `s`; a reference to the parameter would dangle.
  return off_the_workers(s.runtime, [s, work = std::move(work)] { return work(s); },
                         [](std::monostate) { return HandlerResult(json::Value(nullptr)); });
}

// std::expected<void, E> carried as a value for off_the_workers.
template <class F>
auto carried(F f) {
  // `off_the_workers` moves a value out of the result to hand it to `reply`, which an expected of
  // void cannot supply, so success becomes a monostate. The lambda is not mutable, so `f` must be
  // callable as const.
  return [f = std::move(f)](const ExtensionServices& s)
             -> std::expected<std::monostate, std::string> {
    auto done = f(s);
    if (!done) return std::unexpected(std::move(done.error()));
    return std::monostate{};
  };
}

runtime::Task<HandlerResult> list(ExtensionServices s, optional<string> query,
                                  optional<ExtensionType> type, bool list_enabled) {
  // The query is moved into the work because the parameter is gone once this function has returned
  // the task.
  return off_the_workers(
      s.runtime,
      [s, query = std::move(query), type, list_enabled] {
        return management::list_extensions(s, query, type, list_enabled);
      },
      [](std::vector<Extension> list) {
        // The records are written straight to JSON text and passed on as finished text, with no
        // tree of JSON values built in between.
        std::string text;
        write_extension_list_json(list, text);
        return HandlerResult(dispatch::ReplyValue::from_json_text(std::move(text)));
      });
}

runtime::Task<HandlerResult> is_enabled(ExtensionServices s, ExtensionBundleId id) {
  return off_the_workers(
      s.runtime, [s, id = std::move(id)] { return management::is_extension_enabled(s, id); },
      [](bool on) { return HandlerResult(json::Value(on)); });
}

// The hotkeys the global-shortcut service refused (a stored one at start-up, or the last
// attempt since), each with the bundle id of the row that sets it.
runtime::Task<HandlerResult> hotkey_refusals(ExtensionServices s) {
  json::Array out;
  // Without a shortcut service the answer is an empty array, not an error.
  if (s.shortcuts) {
    for (const shortcut::HotkeyRefusal& refusal : s.shortcuts->refusals()) {
      std::optional<ExtensionBundleId> id = management::bundle_id_of_hotkey_owner(refusal.owner);
      // An owner that does not map to a bundle id has no extension row to show the refusal on, so
      // it is left out.
      if (!id) continue;
      out.push_back(json::Value(json::Object{{"bundleId", bundle_id_to_value(*id)},
                                             {"hotkey", json::Value(refusal.hotkey)},
                                             {"reason", json::Value(refusal.reason)}}));
    }
  }
  co_return json::Value(std::move(out));
}

runtime::Task<HandlerResult> open_installed(ExtensionServices s, ExtensionBundleId id) {
  // Already a coroutine, so it is awaited directly. Its error is a structured one and goes out as
  // JSON, unlike the plain error texts of the commands run through `off_the_workers`.
  auto opened = co_await management::open_third_party_extension(s, std::move(id));
  if (!opened) co_return std::unexpected(opened.error().to_json());
  co_return json::Value(nullptr);
}

}  // namespace

void register_extension_commands(dispatch::CommandTable& table,
                                 const management::ExtensionServices& services) {
  table.add_immediate("extension_on_opened", &extension_on_opened);
  table.add_immediate("is_extension_compatible", &is_extension_compatible);
  table.add_immediate("quicklink_link_arguments", &quicklink_link_arguments_command);

  // Capturing `s` by value in the handlers below copies the services object itself, not the
  // reference, so no handler depends on the lifetime of the `services` parameter.
  const ExtensionServices& s = services;
  // Shared by the commands that address one extension, so that they agree on the argument name
  // `bundleId`. It captures nothing and is copied into the handlers.
  auto bundle = [](CommandArgs& args) { return args.get<ExtensionBundleId>("bundleId"); };
  // Arguments are read before the task is created and moved into it, so the task keeps no
  // reference to `args`.
  table.add_async("list_extensions", [s](CommandArgs& args) {
    auto query = args.get<optional<string>>("query");
    auto type = args.get<optional<ExtensionType>>("extensionType");
    auto list_enabled = args.get<bool>("listEnabled");
    return list(s, std::move(query), type, list_enabled);
  });
  table.add_async("enable_extension", [s, bundle](CommandArgs& args) {
    // The bundle id is read while the handler runs and stored in the lambda. The inner `s` is the
    // parameter that `carried` passes when the work runs on the pool, and it hides the captured
    // one.
    return change(s, carried([id = bundle(args)](const ExtensionServices& s) {
      return management::enable_extension(s, id);
    }));
  });
  table.add_async("disable_extension", [s, bundle](CommandArgs& args) {
    return change(s, carried([id = bundle(args)](const ExtensionServices& s) {
      return management::disable_extension(s, id);
    }));
  });
  table.add_async("set_extension_alias", [s, bundle](CommandArgs& args) {
    auto id = bundle(args);
    auto alias = args.get<string>("alias");
    return change(s, carried([id = std::move(id), alias = std::move(alias)](
                                 const ExtensionServices& s) {
      return management::set_extension_alias(s, id, alias);
    }));
  });
  table.add_async("register_extension_hotkey", [s, bundle](CommandArgs& args) {
    auto id = bundle(args);
    auto hotkey = args.get<string>("hotkey");
    // A refusal comes back as an error text, which `carried` keeps and `off_the_workers` turns
    // into the command's error.
    return change(s, carried([id = std::move(id), hotkey = std::move(hotkey)](
                                 const ExtensionServices& s) {
      return management::register_extension_hotkey(s, id, hotkey);
    }));
  });
  table.add_async("unregister_extension_hotkey", [s, bundle](CommandArgs& args) {
    return change(s, carried([id = bundle(args)](const ExtensionServices& s) {
      return management::unregister_extension_hotkey(s, id);
    }));
  });
  table.add_async("is_extension_enabled",
                  [s, bundle](CommandArgs& args) { return is_enabled(s, bundle(args)); });
  table.add_async("open_third_party_extension",
                  [s, bundle](CommandArgs& args) { return open_installed(s, bundle(args)); });
  table.add_async("list_hotkey_refusals", [s](CommandArgs&) { return hotkey_refusals(s); });
}

}  // namespace vimo::extension
