// The commands of the extension store, of installing and uninstalling extensions, and of
// the view extensions' API:
//
//   search_extension              queryParams?: [text]        [store record]
//   extension_detail              id                          store record or null
//   install_extension_from_store  id                          null, or the installation error
//   install_local_extension       path                        null, or the installation error
//   uninstall_extension           developer, extensionId      null
//   apis                                                      {"fs": ["read_dir"]}
//   read_dir                      path, bundleId?             [entry name]
//
// `bundleId` of read_dir names the view extension on whose behalf the page asks; when it is
// given, the folder is listed only when that installed extension declares the API
// "fs:read_dir" and a file-system permission that grants reading the folder.
// Registered at start-up.
#pragma once

#include <memory>

#include "src/dispatch/command_table.h"
#include "src/extension/install/installer.h"
#include "src/runtime/runtime.h"
#include "src/server/http_client.h"

namespace vimo::extension::install {

struct InstallCommandServices {
  runtime::Runtime& runtime;
  server::HttpClient& http;
  std::shared_ptr<Installer> installer;
};

void register_install_commands(dispatch::CommandTable& table,
                               const InstallCommandServices& services);

}  // namespace vimo::extension::install
