/*
 * Keeps the ordered list of shell operations and supplies the picture that a monitor capture hands
 * out. `fixture_capture` only creates an object; the disk is touched when its `save` is called,
 * and each `save` writes a new file.
 */
#include "src/shell/host/recording_shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "src/os/folders/folders.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::host");

namespace vimo::shell {

// Takes `mutex_` itself, so a caller must not already hold it. The log line comes first because
// the text is moved into the list afterwards.
void RecordingShell::record(std::string operation) {
  LOG_INFO("shell operation [{}]", operation);
  std::lock_guard lock(mutex_);
  operations_.push_back(std::move(operation));
}

namespace {

// A 2x2 PNG: red, green, blue and white.
constexpr std::array<unsigned char, 75> kFixturePng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
    0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8,
    0xcf, 0xc0, 0xc0, 0x00, 0xc2, 0x0c, 0xff, 0x81, 0x00, 0x00, 0x1f, 0xee, 0x05, 0xfb, 0xf1,
    0xab, 0xba, 0x77, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

class FixtureImage final : public CapturedImage {
 public:
  ShellResult<std::string> save() override {
    std::optional<std::filesystem::path> cache = os::cache_home();
    if (!cache) return std::unexpected(std::string("no cache folder"));
    std::filesystem::path folder = *cache / "rs.vimo.app" / "screenshots";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), error.message()));
    std::string path = (folder / "capture-XXXXXX.png").string();
    // The 4 is the length of ".png": `mkstemps` replaces the six X's before it in place, so `path`
    // then names the file really created.
    int fd = ::mkstemps(path.data(), 4);
    if (fd < 0) return std::unexpected(fmt::format("cannot create a capture: {}", std::strerror(errno)));
    // A short write counts as a failure too, so a truncated picture is never returned.
    bool written = ::write(fd, kFixturePng.data(), kFixturePng.size()) ==
                   static_cast<ssize_t>(kFixturePng.size());
    ::close(fd);
    if (!written) {
      // Passing `error` keeps a failed removal from throwing; the write failure is what gets
      // reported.
      std::filesystem::remove(path, error);
      return std::unexpected(std::string("cannot write the capture"));
    }
    return path;
  }
};

}  // namespace

std::shared_ptr<CapturedImage> RecordingShell::fixture_capture() {
  return std::make_shared<FixtureImage>();
}

}  // namespace vimo::shell
