// A fake release server for tests: the release manifests (the regular one and the
// snapshot one) and the packages they name, on 127.0.0.1.
//
//   GET /vimo/app/.latest.json           the published manifest, or 204 when none
//   GET /vimo/app/snapshot/.latest.json  the published snapshot manifest, or 404
//   GET /packages/<name>                 a package, streamed with its length; a package
//                                        marked truncated sends half its bytes and drops
//                                        the connection
// Every manifest request's query text is recorded. Handlers run on the server's threads;
// every member may be called from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fake_server/fake_server.h"

namespace vimo::testing {

class FakeReleaseServer {
 public:
  FakeReleaseServer();  // started; check `started`
  bool started() const { return started_; }
  std::string base_url() const { return server_.base_url(); }

  // The endpoint templates to configure, with the updater's placeholders.
  std::string endpoint() const;
  std::string snapshot_endpoint() const;

  void publish(std::string manifest);
  void publish_snapshot(std::string manifest);
  std::vector<std::string> manifest_queries() const;

  // A package held in memory, or read from `path` while it is sent (large ones).
  void add_package(const std::string& name, std::string bytes);
  void add_package_file(const std::string& name, const std::string& path);
  void set_truncated(const std::string& name, bool truncated);
  std::string package_url(const std::string& name) const;
  int package_requests(const std::string& name) const;

 private:
  struct Package {
    std::string bytes;
    std::string path;  // when set, the bytes come from this file
    bool truncated = false;
    int requests = 0;
  };

  FakeServer server_;
  bool started_ = false;
  mutable std::mutex mu_;
  std::string manifest_;
  std::string snapshot_manifest_;
  std::vector<std::string> queries_;
  std::map<std::string, std::shared_ptr<Package>> packages_;
};

}  // namespace vimo::testing
