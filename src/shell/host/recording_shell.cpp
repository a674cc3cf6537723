#include "src/shell/host/recording_shell.h"

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::host");

namespace vimo::shell {

void RecordingShell::record(std::string operation) {
  LOG_INFO("shell operation [{}]", operation);
  std::lock_guard lock(mutex_);
  operations_.push_back(std::move(operation));
}

}  // namespace vimo::shell
