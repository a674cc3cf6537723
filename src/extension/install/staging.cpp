#include "src/extension/install/staging.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::install");

namespace vimo::extension::install {

namespace fs = std::filesystem;

namespace {

std::string failure(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return std::string(what) + " [" + path.string() + "]: " + ec.message();
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Whether `path` lies inside `root` or is `root` (both real paths).
bool is_within(const fs::path& path, const fs::path& root) {
  auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

bool is_real_folder(const fs::path& path, std::error_code& ec) {
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

}  // namespace

bool is_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::expected<fs::path, std::string> make_staging_folder(const fs::path& extensions_folder) {
  std::error_code ec;
  fs::create_directories(extensions_folder, ec);
  if (ec) return std::unexpected(failure("cannot create folder", extensions_folder, ec));
  std::string pattern = (extensions_folder / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(failure("cannot create staging folder", pattern, last_error()));
  }
  return fs::path(pattern);
}

std::expected<fs::path, std::string> developer_folder(const fs::path& extensions_folder,
                                                      std::string_view developer) {
  if (!is_folder_name(developer)) {
    return std::unexpected("developer id [" + std::string(developer) +
                           "] cannot name a folder");
  }
  fs::path folder = extensions_folder / std::string(developer);
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec) return std::unexpected(failure("cannot create folder", folder, ec));
  if (!is_real_folder(folder, ec)) {
    return std::unexpected("[" + folder.string() + "] is not a folder");
  }
  return folder;
}

std::expected<Placed, std::string> put_in_place(const fs::path& staged, const fs::path& target) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(target, ec);
  if (ec && status.type() != fs::file_type::not_found) {
    return std::unexpected(failure("cannot look at", target, ec));
  }
  if (status.type() == fs::file_type::not_found) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      return std::unexpected(failure("cannot move the new folder to", target, last_error()));
    }
    return Placed{};
  }
  if (status.type() != fs::file_type::directory) {
    return std::unexpected("[" + target.string() + "] is not a folder, it is left alone");
  }
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    return Placed{staged};
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return std::unexpected(failure("cannot exchange the new folder with", target, last_error()));
  }
  // No exchange on this file system: move the old folder aside, then the new one in.
  auto aside = make_staging_folder(staged.parent_path());
  if (!aside) return std::unexpected(aside.error());
  if (::rename(target.c_str(), aside->c_str()) != 0) {
    std::error_code err = last_error();
    fs::remove(*aside, ec);
    return std::unexpected(failure("cannot move aside", target, err));
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    std::error_code err = last_error();
    if (::rename(aside->c_str(), target.c_str()) != 0) {
      LOG_ERROR("cannot move [{}] back to [{}]", aside->string(), target.string());
    }
    return std::unexpected(failure("cannot move the new folder to", target, err));
  }
  return Placed{*aside};
}

std::expected<void, std::string> undo_put_in_place(const fs::path& staged, const fs::path& target,
                                                   const Placed& placed) {
  std::error_code ec;
  fs::remove(staged, ec);  // an empty folder left where the new one came from
  if (::rename(target.c_str(), staged.c_str()) != 0) {
    return std::unexpected(failure("cannot move back", target, last_error()));
  }
  if (!placed.old_folder.empty() && ::rename(placed.old_folder.c_str(), target.c_str()) != 0) {
    return std::unexpected(failure("cannot move back", placed.old_folder, last_error()));
  }
  return {};
}

std::expected<bool, std::string> delete_extension_folder(const fs::path& extensions_folder,
                                                         std::string_view developer,
                                                         std::string_view id) {
  if (!is_folder_name(developer) || !is_folder_name(id)) {
    return std::unexpected("[" + std::string(developer) + "/" + std::string(id) +
                           "] cannot name a folder");
  }
  std::error_code ec;
  fs::path dev = extensions_folder / std::string(developer);
  fs::path target = dev / std::string(id);
  // The extensions folder itself may be reached through a link (a data folder moved
  // elsewhere); the developer and extension folders may not.
  if (!fs::is_directory(extensions_folder, ec)) return false;
  for (const fs::path& p : {dev, target}) {
    fs::file_status status = fs::symlink_status(p, ec);
    if (status.type() == fs::file_type::not_found) return false;
    if (ec) return std::unexpected(failure("cannot look at", p, ec));
    if (status.type() != fs::file_type::directory) {
      return std::unexpected("[" + p.string() + "] is not a folder, it is left alone");
    }
  }
  fs::path root = fs::canonical(extensions_folder, ec);
  fs::path real = ec ? fs::path() : fs::canonical(target, ec);
  if (ec) return std::unexpected(failure("cannot resolve", target, ec));
  if (!is_within(real, root) || real.parent_path().parent_path() != root) {
    return std::unexpected("[" + target.string() + "] lies outside the extensions folder");
  }
  auto aside = make_staging_folder(extensions_folder);
  if (!aside) return std::unexpected(aside.error());
  if (::rename(real.c_str(), aside->c_str()) != 0) {
    std::error_code err = last_error();
    fs::remove(*aside, ec);
    return std::unexpected(failure("cannot move away", target, err));
  }
  if (auto removed = remove_folder(*aside); !removed) return std::unexpected(removed.error());
  return true;
}

std::expected<void, std::string> remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);  // never follows links: a link is removed, not its target
  if (ec) return std::unexpected(failure("cannot remove", folder, ec));
  return {};
}

std::vector<fs::path> remove_leftover_staging(const fs::path& extensions_folder) {
  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator it(extensions_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!path.filename().string().starts_with(kStagingPrefix)) continue;
    if (auto done = remove_folder(path); done) {
      removed.push_back(path);
    } else {
      LOG_WARN("{}", done.error());
    }
  }
  return removed;
}

}  // namespace vimo::extension::install
