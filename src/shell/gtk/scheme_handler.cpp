/*
 * Registers the running program as the desktop's opener of its link scheme, and picks such links
 * out of a command line. Registration goes in a fixed order: find the program path and data
 * folder, bring the desktop entry up to date, then claim the scheme if it has no default handler.
 * The entry must be on disk before the claim, because the claim loads it from there.
 */
#include "src/shell/gtk/scheme_handler.h"

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <optional>
#include <system_error>

#include "src/autostart/xdg_autostart.h"
#include "src/os/files/atomic_file.h"
#include "src/os/folders/folders.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::gtk");

namespace vimo::shell {
namespace {

constexpr size_t kMaxLinkBytes = 64 * 1024;

// Both the entry's MimeType line and the default-handler lookup use this string, so the type
// claimed is the type the entry declares.
std::string mime_type() { return fmt::format("x-scheme-handler/{}", kLinkScheme); }

bool has_link_scheme(std::string_view argument) {
  // The size check comes first so that the index is in range: "vimo" has 4 bytes and fails, while
  // "vimo:" has 5 and passes.
  if (argument.size() <= kLinkScheme.size() || argument[kLinkScheme.size()] != ':') return false;
  for (size_t i = 0; i < kLinkScheme.size(); ++i) {
    char c = argument[i];
    // Folds ASCII capitals only, independent of the locale, so "VIMO:x" matches. The scheme
    // constant must itself be lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLinkScheme[i]) return false;
  }
  return true;
}

}  // namespace

std::string scheme_handler_entry(const std::filesystem::path& program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vimo AI\n"
      "Comment=Opens vimo: links in Vimo\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={};\n",
      autostart::desktop_exec_value(program), mime_type());
}

std::vector<std::string> links_in_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> links;
  for (const std::string& argument : arguments) {
    if (argument.size() <= kMaxLinkBytes && has_link_scheme(argument)) links.push_back(argument);
  }
  return links;
}

void ensure_scheme_handler() {
  std::error_code ec;
  // The link gives the path of the running executable, whatever the working directory or argv[0]
  // says.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::optional<std::filesystem::path> data = os::data_home();
  if (ec || !data) {
    LOG_WARN("vimo: links will not reach this program: no program path or data folder");
    return;
  }
  std::filesystem::path folder = *data / "applications";
  std::filesystem::path file = folder / kSchemeDesktopFile;
  std::string entry = scheme_handler_entry(program);

  gchar* old = nullptr;
  gsize old_size = 0;
  // A missing or unreadable file leaves `old` null and stops the test before the view is built;
  // g_free accepts null.
  bool same = g_file_get_contents(file.c_str(), &old, &old_size, nullptr) &&
              std::string_view(old, old_size) == entry;
  g_free(old);
  if (!same) {
    // If the folder cannot be made, the write below fails and reports it.
    std::filesystem::create_directories(folder, ec);
    auto written = os::replace_file_atomically(file, entry);
    if (!written) {
      LOG_WARN("cannot write the vimo: link handler [{}]: {}", file.string(),
               written.error().code.message());
      return;
    }
    LOG_INFO("wrote the vimo: link handler [{}]", file.string());
  }

  std::string type = mime_type();
  GAppInfo* current = g_app_info_get_default_for_type(type.c_str(), FALSE);
  // The id belongs to `current`, so it is compared before the reference is dropped.
  bool ours = current != nullptr && g_app_info_get_id(current) != nullptr &&
              std::string_view(g_app_info_get_id(current)) == kSchemeDesktopFile;
  bool someone_else = current != nullptr && !ours;
  if (current != nullptr) g_object_unref(current);
  // Only a scheme with no default at all goes on from here.
  if (ours || someone_else) return;
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (info == nullptr) {
    LOG_WARN("cannot read back the vimo: link handler [{}]", file.string());
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
    LOG_WARN("cannot make this program the handler of vimo: links: {}",
             error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
  }
  // Reached whether or not the claim succeeded, so the entry's reference is released either way.
  g_object_unref(info);
}

}  // namespace vimo::shell
