// Opening a search hit: carrying out its `OnOpened` action. An application is launched
// from its desktop entry; a document (a URL or a file path) goes to the default handler,
// if the address policy lets it (src/os/opener/uri_policy.h); an extension's command is
// run from an argument vector under a time limit; a quicklink is filled with the user's
// arguments and opened like a document; a view's folder is served (view_server.h) and
// the interface is told where to load its page ("open_view_extension").
//
// Every failure is a text for the interface; nothing is retried. The services outlive
// every call. The coroutines run on the runtime and resume there; the blocking parts (a
// launch, a command, starting a page server) run on the blocking pool. A cancelled
// command is killed.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "lib/json/value.h"
#include "src/common/document/on_opened.h"
#include "src/open/view_server.h"
#include "src/os/opener/opener.h"
#include "src/os/opener/uri_policy.h"
#include "src/ports/event_sink.h"
#include "src/ports/window_host.h"
#include "src/runtime/main_thread.h"
#include "src/runtime/runtime.h"

namespace vimo::open {

struct OpenServices {
  runtime::Runtime& runtime;
  runtime::MainThread& main_thread;
  WindowHost& windows;  // used on the main thread only
  EventSink& events;
  os::Opener& opener;
  ViewPageServer& view_server;
  // What a document or a quicklink may open.
  os::UriPolicy policy;
  // How long an extension's command may run before it is killed.
  std::chrono::milliseconds command_time_limit{std::chrono::seconds(60)};
  // Bytes kept of each of a command's outputs.
  size_t command_output_limit = 1 << 20;
  // The bundle id (its JSON form) of the installed view extension whose action this is,
  // for the page's file-system calls; none or null: not an installed view.
  std::function<json::Value(const extension::ExtensionOnOpened&)> view_bundle_id = nullptr;
};

using OpenOutcome = std::expected<void, std::string>;

// Carries out `on_opened`; `extra_args` are the quicklink's arguments by name.
runtime::Task<OpenOutcome> open_on_opened(OpenServices s, common::OnOpened on_opened,
                                          std::optional<json::Object> extra_args);

// Opens `target` (a URL or an absolute file path) with the default handler when `policy`
// allows it.
runtime::Task<OpenOutcome> open_with_os(OpenServices s, std::string target, os::UriPolicy policy);

// Shows the file `path` (an absolute path or a file: URI inside the user's folders) in the
// file manager.
runtime::Task<OpenOutcome> reveal_with_os(OpenServices s, std::string path);

// The payload of "open_view_extension": [name, icon, page address, permission or null,
// window settings or null, bundle id or null]. The page passes the bundle id back with
// its file-system calls, which the core checks against that extension's own permission.
json::Value view_extension_payload(const extension::ExtensionOnOpened& action,
                                   const std::string& page_url,
                                   json::Value bundle_id = json::Value(nullptr));

}  // namespace vimo::open
