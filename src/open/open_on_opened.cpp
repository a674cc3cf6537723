/*
 * Carries out an opening action and returns success or an error text. `open_on_opened` picks the
 * path by the kind of action: a desktop entry is launched, a document goes to the system opener,
 * and an extension runs a command, opens a quicklink or shows a view. Addresses for the system
 * opener first pass `os::uri_to_open` with a policy. Blocking work runs through
 * `runtime::run_blocking`, whose empty result becomes `kCancelled`. The jobs refer to the services
 * without owning them, so the services must outlive them.
 */
#include "src/open/open_on_opened.h"

#include <fmt/format.h>
#include <glib.h>

#include <filesystem>
#include <utility>

#include "lib/common/utf8.h"
#include "src/common/extension/quicklink.h"
#include "src/os/opener/run_program.h"
#include "src/runtime/offload.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::common::document");

namespace vimo::open {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

const char* const kCancelled = "opening was cancelled";

runtime::Task<OpenOutcome> launch_application(OpenServices s, std::string app_path) {
  LOG_DEBUG("open application [{}]", app_path);
  fs::path entry(app_path);
  // "/usr/share/applications/a.desktop" passes; "a.desktop" and "/usr/bin/a" do not.
  if (!entry.is_absolute() || entry.extension() != ".desktop") {
    co_return failure(
        fmt::format("cannot launch [{}]: applications are launched from their desktop entry",
                    app_path));
  }
  auto launch = [&opener = s.opener, entry] { return opener.launch_desktop_entry(entry); };
  std::optional<os::OpenResult> launched = co_await runtime::run_blocking(s.runtime, std::move(launch));
  // The result has two layers: an empty optional means the job gave none, and a present one holds
  // the opener's own success or error.
  if (!launched) co_return failure(kCancelled);
  co_return *launched;
}

runtime::Task<OpenOutcome> run_command(OpenServices s, extension::CommandAction action) {
  LOG_DEBUG("open (execute) command [{}]", extension::debug_string(action));
  os::ProgramRun run;
  // Program and arguments stay separate entries, so an argument "a b" is one entry and its space
  // splits nothing.
  run.argv.push_back(action.exec);
  if (action.args) run.argv.insert(run.argv.end(), action.args->begin(), action.args->end());
  run.time_limit = s.command_time_limit;
  run.output_limit = s.command_output_limit;
  // This job takes a stop token and passes it on, so a stop request can reach a program that is
  // still running.
  auto job = [run = std::move(run)](std::stop_token stop) { return os::run_program(run, stop); };
  auto finished = co_await runtime::run_blocking(s.runtime, std::move(job));
  if (!finished) co_return failure(kCancelled);
  // An error here means there is no outcome to read; a program that ran and failed is handled
  // further down.
  if (!finished->has_value()) co_return failure(finished->error());
  const os::ProgramOutcome& outcome = finished->value();
  // A program may print any bytes, while this text goes into the log and the reply.
  std::string out = to_valid_utf8(outcome.out);
  std::string err = to_valid_utf8(outcome.err);
  // Tested before the exit status, so that a stopped program is reported as too slow and not as
  // failed. A limit with a count of 1500 reads "1.5 s".
  if (outcome.timed_out) {
    LOG_WARN("executing open(Command) timed out, stdout: [{}], stderr: [{}]", out, err);
    co_return failure(fmt::format("Command [{}] did not finish within {:g} s and was stopped",
                                  action.exec, s.command_time_limit.count() / 1000.0));
  }
  LOG_DEBUG("executing open(Command) result, exit code: [{}], stdout: [{}], stderr: [{}]",
            outcome.status_text(), out, err);
  if (!outcome.succeeded()) {
    LOG_WARN("executing open(Command) failed, exit code: [{}], stdout: [{}], stderr: [{}]",
             outcome.status_text(), out, err);
    co_return failure("Command failed, stderr [" + err + "]");
  }
  co_return OpenOutcome{};
}

runtime::Task<OpenOutcome> open_quicklink(OpenServices s, extension::OnOpenedQuicklink quicklink,
                                          std::optional<json::Object> extra_args) {
  // Filling comes before the policy check in `open_with_os`, so the check sees the final address,
  // including what the extra arguments put into it.
  auto link = extension::fill_quicklink_link(quicklink.link, extra_args ? &*extra_args : nullptr);
  if (!link) co_return failure(link.error());
  LOG_DEBUG("open quicklink [{}] with [{}]", *link,
            quicklink.open_with ? fmt::format("\"{}\"", *quicklink.open_with) : "None");
  co_return co_await open_with_os(s, std::move(*link), s.policy);
}

// The page's file name as one path segment of its address.
std::string url_segment(const std::string& name) {
  // Characters that would end or split the segment, such as `/`, `?` and `#`, are percent-encoded,
  // and so are non-ASCII bytes: "a b#1.html" becomes "a%20b%231.html". GLib allocates the result,
  // hence the copy and `g_free`.
  gchar* escaped = g_uri_escape_string(name.c_str(), "!$&'()*+,;=:@", FALSE);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

runtime::Task<OpenOutcome> open_view(OpenServices s, extension::ExtensionOnOpened action) {
  const auto& view = std::get<extension::OnOpenedView>(action.ty);
  std::string url;
  if (view.page.starts_with("http://") || view.page.starts_with("https://")) {
    // A page on the web is loaded from where it is; there is no folder to serve.
    url = view.page;
  } else {
    // "/ext/ui/index.html" splits into the folder "/ext/ui" and the name "index.html". The checks
    // below turn away "index.html" (no parent), "ui/index.html" (not absolute) and "/ext/ui/" (no
    // file name), in that order.
    fs::path page(view.page);
    fs::path folder = page.parent_path();
    if (folder.empty()) {
      co_return failure(fmt::format(
          "View extension page path should have a parent, i.e., it should be under a "
          "directory, but [{}] does not",
          view.page));
    }
    if (!page.is_absolute()) {
      co_return failure(fmt::format(
          "View extension page path should be absolute, but [{}] is not", view.page));
    }
    std::string name = page.filename().string();
    if (name.empty() || name == "." || name == "..") {
      co_return failure(fmt::format(
          "View extension page path should have a file name, but [{}] does not have one",
          view.page));
    }
    auto serve = [&server = s.view_server, folder] { return server.serve_folder(folder); };
    auto served = co_await runtime::run_blocking(s.runtime, std::move(serve));
    if (!served) co_return failure(kCancelled);
    if (!served->has_value()) co_return failure(served->error());
    url = served->value() + "/" + url_segment(name);
  }
  LOG_DEBUG("View extension listening on: {}", url);
  json::Value bundle = s.view_bundle_id ? s.view_bundle_id(action) : json::Value(nullptr);
  // Success means that the event was emitted; nothing here waits for the view to appear.
  s.events.emit("open_view_extension", view_extension_payload(action, url, std::move(bundle)));
  co_return OpenOutcome{};
}

runtime::Task<OpenOutcome> open_extension(OpenServices s, extension::ExtensionOnOpened action,
                                          std::optional<json::Object> extra_args) {
  // Hiding is awaited, so it comes before the action starts. A missing setting counts as false.
  if (action.settings && action.settings->hide_before_open.value_or(false)) {
    auto hide = [&windows = s.windows] { windows.hide("main"); };
    co_await runtime::run_on_main_thread(s.main_thread, std::move(hide));
  }
  if (auto* command = std::get_if<extension::OnOpenedCommand>(&action.ty)) {
    co_return co_await run_command(s, command->action);
  }
  if (auto* quicklink = std::get_if<extension::OnOpenedQuicklink>(&action.ty)) {
    co_return co_await open_quicklink(s, *quicklink, std::move(extra_args));
  }
  // What remains must be a view: `open_view` uses `std::get`, which throws for another kind, so a
  // new kind needs its own branch above.
  co_return co_await open_view(s, std::move(action));
}

}  // namespace

runtime::Task<OpenOutcome> open_with_os(OpenServices s, std::string target, os::UriPolicy policy) {
  auto uri = os::uri_to_open(target, policy);
  if (!uri) co_return failure(uri.error());
  // The opener gets the address that `uri_to_open` returned, not the raw target, so what was
  // checked is what is opened.
  auto open = [&opener = s.opener, uri = std::move(*uri)] { return opener.open_uri(uri); };
  std::optional<os::OpenResult> opened = co_await runtime::run_blocking(s.runtime, std::move(open));
  if (!opened) co_return failure(kCancelled);
  co_return *opened;
}

runtime::Task<OpenOutcome> reveal_with_os(OpenServices s, std::string path) {
  // Keeps the file roots but lists no schemes, so the web schemes of the services' policy are not
  // granted for revealing.
  auto uri = os::uri_to_open(path, os::UriPolicy{{}, s.policy.file_roots});
  if (!uri) co_return failure(uri.error());
  auto reveal = [&opener = s.opener, uri = std::move(*uri)] { return opener.reveal_file(uri); };
  std::optional<os::OpenResult> shown = co_await runtime::run_blocking(s.runtime, std::move(reveal));
  if (!shown) co_return failure(kCancelled);
  co_return *shown;
}

runtime::Task<OpenOutcome> open_on_opened(OpenServices s, common::OnOpened on_opened,
                                          std::optional<json::Object> extra_args) {
  if (auto* application = std::get_if<common::OnOpenedApplication>(&on_opened)) {
    co_return co_await launch_application(s, application->app_path);
  }
  if (auto* document = std::get_if<common::OnOpenedDocument>(&on_opened)) {
    LOG_DEBUG("open document [{}]", document->url);
    co_return co_await open_with_os(s, document->url, s.policy);
  }
  co_return co_await open_extension(
      s, std::get<extension::ExtensionOnOpened>(std::move(on_opened)), std::move(extra_args));
}

// Requires `action.ty` to hold a view. The array is positional: name, icon, address, permission,
// ui, bundle id; the receiver depends on this order.
json::Value view_extension_payload(const extension::ExtensionOnOpened& action,
                                   const std::string& page_url, json::Value bundle_id) {
  const auto& view = std::get<extension::OnOpenedView>(action.ty);
  // Permission and ui are taken from the action's written JSON, so they have the same form as in
  // the action itself. The pointers are used unchecked: the writer must put out both keys even
  // when they have no value.
  json::Value written = common::on_opened_to_value(common::OnOpened(action));
  const json::Value* extension = written.find("Extension");
  const json::Value* permission = extension->find("permission");
  const json::Value* ui = extension->find("ty")->find("View")->find("ui");
  return json::Array{json::Value(view.name), json::Value(view.icon), json::Value(page_url),
                     *permission, *ui, std::move(bundle_id)};
}

}  // namespace vimo::open
