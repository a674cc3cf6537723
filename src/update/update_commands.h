// The updater's commands:
//
//   check_update {snapshot?}                   the newer release {version, currentVersion,
//                                              notes, date, size} or null; a release found
//                                              is also announced to every window as the
//                                              event "update-available" with that record
//   download_and_install_update {version, clientId}
//                                              null once installed; progress on `clientId`
//   relaunch_app                               null; the program restarts into its
//                                              (possibly new) executable
//
// The services outlive the command table.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "src/dispatch/command_table.h"
#include "src/ports/event_sink.h"
#include "src/update/updater.h"

namespace vimo::update {

struct UpdateCommandServices {
  std::shared_ptr<Updater> updater;
  EventSink& events;
  // The shell's restart; none when the shell cannot restart the program.
  std::function<Task<std::expected<void, std::string>>()> relaunch;
};

void register_update_commands(dispatch::CommandTable& table, UpdateCommandServices services);

}  // namespace vimo::update
