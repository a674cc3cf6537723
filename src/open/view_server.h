// ViewPageServer: the local HTTP server that view extensions' pages are loaded from. It
// serves one folder (the one holding the page) on 127.0.0.1 at a port the system picks,
// answering GET for the folder's files (view_files.h says which ones). Every start makes
// a secret of its own, the first path segment of every address it answers, and answers
// only requests whose Host is its own 127.0.0.1:PORT: another local program or a web page
// that merely finds the port (or reaches it under another host name) gets nothing, while
// the page's relative references work as usual. At most one server runs: serving a
// folder stops the server of the previous one first, so the previous page's address
// stops answering and every opening gets a new port and secret.
//
// Connections are served by the loopback server (src/os/http_server) with its time-outs
// and limits. Owned by the core's services; any thread; `serve_folder` blocks (it waits
// for the previous server to stop), so call it from the blocking pool. Openings are
// serialised: of two at once, the one that comes second wins.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace vimo::open {

class ViewPageServer {
 public:
  ViewPageServer();
  // Stops the running server.
  ~ViewPageServer();
  ViewPageServer(const ViewPageServer&) = delete;
  ViewPageServer& operator=(const ViewPageServer&) = delete;

  // Stops the running server, if any, and serves `folder`. Returns the base address,
  // "http://127.0.0.1:PORT/SECRET" without a trailing slash, or why the folder cannot be served
  // (it cannot be opened, or no port could be bound); then no server runs.
  std::expected<std::string, std::string> serve_folder(const std::filesystem::path& folder);

  // Stops the running server, if any.
  void stop();

 private:
  struct Running;
  void stop_locked();

  std::mutex mutex_;
  std::unique_ptr<Running> running_;  // guarded by mutex_
};

}  // namespace vimo::open
