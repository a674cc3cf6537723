#include "src/open/view_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "src/open/view_files.h"
#include "src/util/random/random_token.h"
#include "src/os/http_server/loopback_http_server.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::view_extension");

namespace vimo::open {
namespace {

// A page loads its scripts, styles and images at once; more wait for a free place.
constexpr size_t kMaxConnections = 16;
constexpr int kListenBacklog = 1024;
constexpr size_t kChunkBytes = 64 * 1024;

os::ConnectionLimits view_limits() {
  os::ConnectionLimits limits;
  limits.max_connections = kMaxConnections;
  limits.listen_backlog = kListenBacklog;
  return limits;
}

// The per-start secret: the first path segment of every address the server answers.
constexpr size_t kSecretBytes = 16;

// Whether `req` names this server exactly (a page under another host name that resolves
// to the loopback address is not one of ours) and starts with the secret segment; then
// `rest` is the file's path ("/js/app.js").
bool admitted(const httplib::Request& req, const std::string& host, const std::string& secret,
              std::string_view& rest) {
  if (!req.has_header("Host") || req.get_header_value("Host") != host) return false;
  std::string_view path = req.path;
  if (!path.starts_with('/')) return false;
  path.remove_prefix(1);
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  if (!util::same_secret(path.substr(0, slash), secret)) return false;
  rest = path.substr(slash);
  return true;
}

void serve_file(int folder_fd, std::string_view path, httplib::Response& res) {
  auto file = open_view_file(folder_fd, path);
  if (!file) {
    res.status = file.error() == ViewFileError::kRefused ? 403 : 404;
    return;
  }
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-cache");
  auto shared = std::make_shared<ViewFile>(std::move(*file));
  res.set_content_provider(
      shared->size(), std::string(content_type_of(path)),
      [shared](size_t offset, size_t length, httplib::DataSink& sink) {
        std::string buffer(std::min(length, kChunkBytes), '\0');
        ssize_t n = ::pread(shared->fd(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n <= 0) return false;  // the file shrank or failed: end the reply
        return sink.write(buffer.data(), static_cast<size_t>(n));
      });
}

}  // namespace

struct ViewPageServer::Running {
  explicit Running(int fd) : folder_fd(fd) {}
  ~Running() {
    server.shut_down();
    if (thread.joinable()) thread.join();
    ::close(folder_fd);
  }
  int folder_fd;
  os::LoopbackHttpServer server{view_limits()};
  std::atomic<bool> listen_ended{false};
  std::thread thread;
};

ViewPageServer::ViewPageServer() = default;

ViewPageServer::~ViewPageServer() { stop(); }

void ViewPageServer::stop() {
  std::lock_guard lock(mutex_);
  stop_locked();
}

void ViewPageServer::stop_locked() { running_.reset(); }

std::expected<std::string, std::string> ViewPageServer::serve_folder(
    const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  stop_locked();

  int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("View extension folder [{}] cannot be served: {}", folder.string(),
                    strerrordesc_np(errno)));
  }
  auto running = std::make_unique<Running>(fd);
  int port = running->server.bind_loopback(0);
  if (port <= 0) {
    return std::unexpected(fmt::format(
        "View extension folder [{}] cannot be served: no local port could be bound",
        folder.string()));
  }
  std::string secret = util::random_hex_token(kSecretBytes);
  running->server.Get(".*", [fd, secret, host = fmt::format("127.0.0.1:{}", port)](
                                const httplib::Request& req, httplib::Response& res) {
    std::string_view path;
    if (!admitted(req, host, secret, path)) {
      res.status = 404;
      return;
    }
    serve_file(fd, path, res);
  });
  running->thread = std::thread([r = running.get()] {
    r->server.listen_after_bind();
    r->listen_ended = true;
  });
  // A stop before the accept loop runs would be lost, and stopping would wait forever.
  while (!running->server.is_running() && !running->listen_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  running_ = std::move(running);
  LOG_DEBUG("serving view extension folder [{}] on port [{}]", folder.string(), port);
  return fmt::format("http://127.0.0.1:{}/{}", port, secret);
}

}  // namespace vimo::open
