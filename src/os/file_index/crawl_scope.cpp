/*
 * Adds folders to the desktop file indexer's GSettings lists, search paths to the recursive list
 * and excluded paths to the ignored one. add_to_crawl_scope makes sure that the schema exists and
 * that settings are really stored, reads both lists, appends what is absent, writes the lists that
 * changed, then flushes and reads them back. Entries already there are written back unchanged and
 * in order; resolve_entry serves only to compare them as folders. The first failure is returned as
 * a message, and a list written before it is not rolled back.
 */
#include "src/os/file_index/crawl_scope.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "src/os/file_index/internal/glib_handles.h"

namespace vimo::os {
namespace {

using detail::GObjectPtr;
using detail::GStrv;

constexpr const char* kRecursiveKey = "index-recursive-directories";
constexpr const char* kIgnoredKey = "ignored-directories";

// The size test keeps "/" from becoming empty; "/home/a//" gives "/home/a".
std::string without_trailing_separators(std::string_view folder) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  return std::string(folder);
}

// The folder an entry of the indexer's list stands for: entries may name the user's
// special folders (&DOCUMENTS) or start with $HOME or ~. Nothing for a special folder the
// user does not have.
std::optional<std::string> resolve_entry(std::string_view entry) {
  static constexpr std::pair<std::string_view, GUserDirectory> kSpecial[] = {
      {"&DESKTOP", G_USER_DIRECTORY_DESKTOP},     {"&DOCUMENTS", G_USER_DIRECTORY_DOCUMENTS},
      {"&DOWNLOAD", G_USER_DIRECTORY_DOWNLOAD},   {"&MUSIC", G_USER_DIRECTORY_MUSIC},
      {"&PICTURES", G_USER_DIRECTORY_PICTURES},   {"&PUBLIC_SHARE", G_USER_DIRECTORY_PUBLIC_SHARE},
      {"&TEMPLATES", G_USER_DIRECTORY_TEMPLATES}, {"&VIDEOS", G_USER_DIRECTORY_VIDEOS},
  };
  for (const auto& [alias, which] : kSpecial) {
    if (entry != alias) continue;
    const char* folder = g_get_user_special_dir(which);
    if (folder == nullptr) return std::nullopt;
    return without_trailing_separators(folder);
  }
  for (std::string_view home : {std::string_view("$HOME"), std::string_view("~")}) {
    // The name must be followed by a slash or nothing, so "~bob" is not taken for the home folder.
    // With the home /home/u, "~/Music" gives "/home/u/Music".
    if (entry == home || (entry.starts_with(home) && entry.substr(home.size()).starts_with('/'))) {
      return without_trailing_separators(std::string(g_get_home_dir()) +
                                         std::string(entry.substr(home.size())));
    }
  }
  return without_trailing_separators(entry);
}

bool is_inside(std::string_view folder, std::string_view parent) {
  // The root needs its own case: cutting "/" off "/srv" leaves "srv", which fails the slash test
  // below.
  if (parent == "/") return folder.starts_with('/');
  // The slash after the prefix keeps siblings apart: "/data/ab" is not inside "/data/a", as the
  // rest is "b".
  return folder == parent ||
         (folder.starts_with(parent) && folder.substr(parent.size()).starts_with('/'));
}

std::vector<std::string> read_list(GSettings* settings, const char* key) {
  GStrv values(g_settings_get_strv(settings, key));
  std::vector<std::string> list;
  for (gchar** v = values.get(); v != nullptr && *v != nullptr; ++v) list.emplace_back(*v);
  return list;
}

FileIndexResult<void> write_list(GSettings* settings, const char* key,
                                 const std::vector<std::string>& list) {
  // Holds only pointers into `list`, which must stay unchanged until the call below. The closing
  // null marks the end of the array for GLib.
  std::vector<const gchar*> values;
  for (const std::string& v : list) values.push_back(v.c_str());
  values.push_back(nullptr);
  // Success here means that the value was accepted, not that it was stored; check_saved finds that
  // out after the flush.
  if (!g_settings_is_writable(settings, key) ||
      !g_settings_set_strv(settings, key, values.data())) {
    return std::unexpected(std::string("cannot change the file indexer's setting [") + key +
                           "]: it is not writable");
  }
  return {};
}

// Whether what is written to `settings` outlives this process: GLib falls back to keeping
// settings in memory when no settings storage is available, which is then no save at all
// (unless the environment asked for exactly that).
bool settings_are_kept(GSettings* settings) {
  GSettingsBackend* backend = nullptr;
  g_object_get(settings, "backend", &backend, nullptr);
  if (backend == nullptr) return false;
  const std::string_view type = G_OBJECT_TYPE_NAME(backend);
  // g_object_get handed out a reference of its own, which is given back here. `type` stays valid,
  // since the name belongs to the type and not to the object.
  g_object_unref(backend);
  if (type == "GNullSettingsBackend") return false;
  if (type != "GMemorySettingsBackend") return true;
  const char* asked = std::getenv("GSETTINGS_BACKEND");
  return asked != nullptr && std::strcmp(asked, "memory") == 0;
}

// After the writes are flushed, the lists must read back as written: a settings service
// that refused them reverts them.
FileIndexResult<void> check_saved(GSettings* settings, const char* key,
                                  const std::vector<std::string>& written) {
  // Compares whole lists, order included, so a change made elsewhere in between also counts as not
  // saved.
  if (read_list(settings, key) == written) return {};
  return std::unexpected(std::string("the file indexer's setting [") + key +
                         "] could not be saved");
}

}  // namespace

FileIndexResult<void> add_to_crawl_scope(const std::vector<std::string>& search_paths,
                                         const std::vector<std::string>& exclude_paths) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // The lookup must come before g_settings_new, which aborts the process when a schema is missing.
  // TRUE searches the parent sources too.
  GSettingsSchema* schema =
      source == nullptr ? nullptr
                        : g_settings_schema_source_lookup(source, kIndexerSettingsSchema, TRUE);
  if (schema == nullptr) {
    return std::unexpected(std::string("the desktop file indexer is not installed: its settings "
                                       "schema [") +
                           kIndexerSettingsSchema + "] was not found");
  }
  g_settings_schema_unref(schema);
  GObjectPtr<GSettings> settings(g_settings_new(kIndexerSettingsSchema));
  if (!settings_are_kept(settings.get())) {
    return std::unexpected(std::string(
        "the file indexer's settings cannot be saved: no settings storage is available"));
  }

  // Both lists hold the raw entries, aliases included, because they are what gets written back.
  std::vector<std::string> recursive = read_list(settings.get(), kRecursiveKey);
  std::vector<std::string> ignored = read_list(settings.get(), kIgnoredKey);
  std::vector<std::string> indexed;  // the folders indexed before this call
  for (const std::string& entry : recursive) {
    // An entry for a special folder the user lacks takes no part in the comparisons but stays in
    // `recursive`.
    if (auto folder = resolve_entry(entry)) indexed.push_back(std::move(*folder));
  }
  // Looks at the folders from before this call only. If "/data" was already indexed, excluding
  // "/data/tmp" is skipped, so nothing the user had indexed drops out; if this call adds "/data",
  // the exclusion is written.
  auto was_indexed = [&](std::string_view folder) {
    return std::ranges::any_of(indexed, [&](const std::string& f) { return is_inside(folder, f); });
  };

  bool recursive_changed = false;
  std::vector<std::string> listed = indexed;  // what the list names, as folders
  for (const std::string& path : search_paths) {
    std::string folder = without_trailing_separators(path);
    // Only an exact match counts as listed, so a sub-folder of a listed folder is still added. As
    // `listed` grows in the loop, repeats within `search_paths` are dropped too.
    if (folder.empty() || std::ranges::find(listed, folder) != listed.end()) continue;
    listed.push_back(folder);
    recursive.push_back(std::move(folder));
    recursive_changed = true;
  }
  bool ignored_changed = false;
  for (const std::string& path : exclude_paths) {
    std::string folder = without_trailing_separators(path);
    if (folder.empty() || was_indexed(folder) ||
        std::ranges::find(ignored, folder) != ignored.end()) {
      continue;
    }
    ignored.push_back(std::move(folder));
    ignored_changed = true;
  }

  // A list without additions is not written, so repeating a call leaves the settings untouched.
  if (recursive_changed) {
    if (auto written = write_list(settings.get(), kRecursiveKey, recursive); !written) {
      return written;
    }
  }
  if (ignored_changed) {
    if (auto written = write_list(settings.get(), kIgnoredKey, ignored); !written) {
      return written;
    }
  }
  // GSettings writes may still be under way when the setters return. This waits for them, so the
  // checks below see the stored outcome, and one flush covers both lists.
  g_settings_sync();
  if (recursive_changed) {
    if (auto saved = check_saved(settings.get(), kRecursiveKey, recursive); !saved) return saved;
  }
  if (ignored_changed) {
    if (auto saved = check_saved(settings.get(), kIgnoredKey, ignored); !saved) return saved;
  }
  return {};
}

}  // namespace vimo::os
