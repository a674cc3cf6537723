// What the installer's tests share: the fake server with its store as the default server,
// an installer over a temporary extensions folder, an in-memory installed-extensions list,
// and store manifests and packages to serve.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/json/writer.h"
#include "src/common/http/curl_client.h"
#include "src/extension/install/installer.h"
#include "src/extension/management/extension_hotkeys.h"
#include "src/extension/management/installed.h"
#include "src/extension/model/install_error.h"
#include "src/os/secret/credential_store.h"
#include "src/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/server/server.h"
#include "src/server/servers.h"
#include "src/settings/memory_kv_store.h"
#include "tests/fake_server/fake_server.h"
#include "tests/fake_server/fake_store.h"
#include "tests/support/temp_dir.h"

namespace vimo::extension::install {

namespace fs = std::filesystem;

// A store manifest: developer "acme", a command with an icon under assets.
inline std::string store_manifest(std::string_view id, std::string_view name = "Hello",
                                  std::string_view extra = "") {
  // The arguments are pasted in without escaping, so quotes and backslashes in them would break
  // the JSON. `extra` lands just before the closing brace and must begin with a comma, as in `,
  // "key": 1`.
  return R"({"id": ")" + std::string(id) + R"(", "name": ")" + std::string(name) +
         R"(", "developer": {"id": "acme", "name": "Acme"}, "description": "d",
            "icon": "icon.png", "type": "command", "action": {"exec": "echo", "args": []})" +
         std::string(extra) + "}";
}

// A package of `manifest` with an icon and a page.
inline std::string package(const std::string& manifest, std::string_view version = "v1") {
  using testing::ZipEntry;
  // `version` ends up as the text of readme.txt, so two packages with the same manifest can be
  // told apart once installed, for instance to see whether a reinstallation replaced the files.
  return testing::make_zip({{"plugin.json", manifest},
                            {"assets/", "", ZipEntry::Kind::kFolder, 0755},
                            {"assets/icon.png", "png"},
                            {"readme.txt", std::string(version)}});
}

// A bare manifest with this bundle id.
inline Extension bundle(std::string id, std::string developer) {
  // The other fields keep their defaults, which is enough for code that looks only at the id and
  // the developer.
  Extension e;
  e.id = std::move(id);
  e.developer = std::move(developer);
  return e;
}

// Uses the same serialization as the command replies, so tests can compare errors in the form the
// page receives.
inline std::string error_json(const InstallExtensionError& error) {
  return json::to_compact(serialize_install_error(error));
}

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to check existence itself.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, std::string_view text) {
  // Missing parent folders are created, and an existing file is overwritten. The temporary stream
  // closes at the end of its statement, so the text can be read back at once.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every path under `root`, relative, sorted.
inline std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms do not throw: a missing root gives an empty list, and an error during the
  // walk ends it with the paths found so far.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(fs::relative(it->path(), root).string());
  }
  // Directory order is unspecified, so sorting is what lets a test compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

class InstallerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::bypass_proxy_for_loopback();
  }
  // The store's routes are added before the server starts, and base_url() is read after. Store
  // installations go to the default server, so saving it with the fake's address is what redirects
  // them.
  void SetUp() override {
    store_.serve(fake_);
    ASSERT_TRUE(fake_.start());
    server::Server s = server::default_server();
    s.endpoint = fake_.base_url();
    servers_.store.save_server(s);
  }
  // Stops the runtime while the members still exist, so that work in flight does not meet a
  // destroyed installer or list.
  void TearDown() override { runtime_.shutdown(); }

  // Runs a task on the runtime's executor and blocks until it ends; an exception thrown in the
  // task is rethrown by get(). Call it from the test's thread, since blocking the executor could
  // keep the task from finishing.
  template <class T>
  T run(runtime::Task<T> task) {
    return boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future)
        .get();
  }

  // Repeated calls share one list, one hotkeys object and one folder, so installers built with
  // different limits see each other's extensions. The default size is 64 << 20, or 67,108,864
  // bytes.
  InstallServices services(PackageLimits limits = {}, std::size_t max_package = 64u << 20) {
    return InstallServices{runtime_,
                           servers_.http,
                           [list = installed_] {
                             return std::expected<std::shared_ptr<management::InstalledExtensions>,
                                                  std::string>(list);
                           },
                           hotkeys_,
                           extensions_,
                           limits,
                           max_package};
  }

  std::vector<Extension> installed() { return installed_->snapshot(); }
  // Adds a bare manifest to the installed list.
  void add_installed(std::string id, std::string developer) {
    // Changes only the list: no folder is created, which gives tests an extension that is listed
    // but absent from disk.
    installed_->write([&](std::vector<Extension>& list) {
      list.push_back(bundle(std::move(id), std::move(developer)));
    });
  }

  // The declaration order matters, as members are built from top to bottom and later ones use
  // earlier ones: extensions_ needs tmp_, servers_ needs the stores and the runtime, and
  // installer_ comes last because services() reads several of them.
  testing::TempDir tmp_;
  const fs::path extensions_ = tmp_.path() / "third_party_extensions";
  testing::FakeServer fake_;
  testing::FakeStore store_;
  runtime::Runtime runtime_{2, 1};
  std::shared_ptr<http::detail::CurlEngine> engine_ = http::start_curl_engine();
  http::CurlHttpClient transport_{engine_, {}};
  settings::MemoryKvStores stores_;
  os::MemoryCredentialStore credentials_;
  search::SearchSourceRegistry sources_;
  server::Servers servers_{stores_,  credentials_, transport_, [] { return std::string("en_US"); },
                           sources_, runtime_};
  std::shared_ptr<management::InstalledExtensions> installed_ =
      std::make_shared<management::InstalledExtensions>(std::vector<Extension>{});
  // No global-shortcut service: hotkeys register and unregister as no-ops.
  std::shared_ptr<const management::ExtensionHotkeys> hotkeys_ =
      std::make_shared<management::ExtensionHotkeys>(runtime_, nullptr, management::OpenAction{});
  Installer installer_{services()};
};

}  // namespace vimo::extension::install
