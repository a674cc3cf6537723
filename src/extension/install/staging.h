// Putting an extension's folder in place, and taking one away, so that the installed
// extensions folder never holds a half-written or half-deleted extension.
//
// New content is written into a staging folder made inside the extensions folder (same
// file system, so a rename moves it) and swapped into place with one atomic rename once
// it is complete: a folder that did not exist appears whole, an existing one is exchanged
// with the new one in one step. Removal renames the folder away first. Whatever a killed
// process leaves is a staging folder, which `remove_leftover_staging` deletes at the next
// start before the extensions are loaded.
//
// Every function is blocking file work; any thread. Nothing here follows a symbolic link
// out of the extensions folder: developer folders and extension folders must be real
// folders whose real path lies inside the extensions folder's real path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::extension::install {

// Staging folders are named ".staging:" followed by random characters. No developer id or
// extension id can take such a name: ids with a colon are refused.
inline constexpr std::string_view kStagingPrefix = ".staging:";

// Whether `name` may name a developer folder or an extension folder: not empty, not "." or
// "..", no "/", "\", ":" or NUL.
bool is_folder_name(std::string_view name);

// A fresh, empty staging folder in `extensions_folder` (created when missing).
std::expected<std::filesystem::path, std::string> make_staging_folder(
    const std::filesystem::path& extensions_folder);

// Makes `extensions_folder`/`developer` when missing. Fails when it exists as anything but a
// real folder inside `extensions_folder`. Returns its path.
std::expected<std::filesystem::path, std::string> developer_folder(
    const std::filesystem::path& extensions_folder, std::string_view developer);

// What `put_in_place` did with the folder it replaced.
struct Placed {
  // Where the folder that was at the target now sits (a staging folder, to be deleted with
  // `remove_folder` or swapped back by `undo_put_in_place`); empty when there was none.
  std::filesystem::path old_folder;
};

// Moves the complete folder `staged` to `target` (whose parent exists): a plain rename
// when nothing is at `target`, else an atomic exchange of the two (on a file system that
// cannot exchange, two renames). REQUIRES: `staged` is a staging folder. A `target` that is
// not a real folder is refused, nothing moved.
std::expected<Placed, std::string> put_in_place(const std::filesystem::path& staged,
                                                const std::filesystem::path& target);

// Reverses a successful `put_in_place`: the new folder goes back to `staged`, the old one
// (if any) back to `target`.
std::expected<void, std::string> undo_put_in_place(const std::filesystem::path& staged,
                                                   const std::filesystem::path& target,
                                                   const Placed& placed);

// Deletes `extensions_folder`/`developer`/`id` with everything in it: renamed to a staging
// name first, then removed without following links. Fails when the folder's real path is
// not a folder directly inside the developer folder inside `extensions_folder` (a link
// planted on the way is never followed). False when there was nothing to delete.
std::expected<bool, std::string> delete_extension_folder(
    const std::filesystem::path& extensions_folder, std::string_view developer,
    std::string_view id);

// Removes `folder` and everything in it without following links. Errors are returned; a
// missing folder is no error.
std::expected<void, std::string> remove_folder(const std::filesystem::path& folder);

// Deletes every staging folder left in `extensions_folder` by an interrupted installation
// or removal; returns those that were removed. A folder that cannot be removed is skipped.
std::vector<std::filesystem::path> remove_leftover_staging(
    const std::filesystem::path& extensions_folder);

}  // namespace vimo::extension::install
