/*
 * Serves manifests and packages over HTTP from state that a test fills in and changes while the
 * server runs. The constructor installs the handlers and then starts the server; the handlers look
 * up the manifest texts and the package map on each request, so later calls to publish or add a
 * package take effect at once. One mutex guards the manifests, the recorded queries and the
 * package map. Package bodies are streamed after the lock is released, each response holding its
 * own reference to the package.
 */
#include "tests/update/fake_release_server.h"

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace vimo::testing {
namespace {

constexpr std::string_view kQuery =
    "?target={{target}}&arch={{arch}}&current_version={{current_version}}";

}  // namespace

FakeReleaseServer::FakeReleaseServer() {
  server_.routes([this](httplib::Server& http) {
    auto manifest = [this](bool snapshot) {
      return [this, snapshot](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mu_);
        std::string query;
        for (const auto& [key, value] : request.params) {
          // httplib keeps the parameters in a multimap, so the record is ordered by key and not as
          // in the URL: "?target=a&arch=b" is stored as "arch=b&target=a".
          query += (query.empty() ? "" : "&") + key + "=" + value;
        }
        // Recorded before the check for an empty manifest, so requests answered with 204 or 404
        // are listed too.
        queries_.push_back((snapshot ? "snapshot " : "") + query);
        const std::string& text = snapshot ? snapshot_manifest_ : manifest_;
        // An empty text means nothing is published, so publishing "" withdraws a manifest.
        if (text.empty()) {
          response.status = snapshot ? 404 : 204;
          return;
        }
        response.set_content(text, "application/json");
      };
    };
    http.Get("/vimo/app/.latest.json", manifest(false));
    http.Get("/vimo/app/snapshot/.latest.json", manifest(true));
    http.Get(R"(/packages/([^/]+))", [this](const httplib::Request& request,
                                            httplib::Response& response) {
      std::shared_ptr<Package> package;
      {
        // Held only for the lookup and the count, so a slow download doesn't block other requests
        // or the test's own calls.
        std::lock_guard lock(mu_);
        auto found = packages_.find(request.matches[1].str());
        if (found == packages_.end()) {
          response.status = 404;
          return;
        }
        package = found->second;
        ++package->requests;
      }
      size_t size = package->bytes.size();
      std::shared_ptr<std::ifstream> file;
      if (!package->path.empty()) {
        // Each request opens its own stream, so parallel downloads don't share a read position.
        file = std::make_shared<std::ifstream>(package->path, std::ios::binary);
        file->seekg(0, std::ios::end);
        size = static_cast<size_t>(file->tellg());
        file->seekg(0);
      }
      // The full size is still announced, so the client can tell that the body is short: a
      // truncated package of 5 bytes announces 5 and sends 2.
      const size_t sent_limit = package->truncated ? size / 2 : size;
      response.set_content_provider(
          size, "application/octet-stream",
          [package, file, sent_limit](size_t offset, size_t length, httplib::DataSink& sink) {
            if (offset >= sent_limit) return false;  // drops the connection
            // Sends at most 64 KiB per call and never passes the limit. With a limit of 100000,
            // the calls send 65536 and 34464 bytes, and the next one starts at the limit.
            length = std::min({length, sent_limit - offset, size_t{1} << 16});
            if (file) {
              std::vector<char> buffer(length);
              file->seekg(static_cast<std::streamoff>(offset));
              file->read(buffer.data(), static_cast<std::streamsize>(length));
              return sink.write(buffer.data(), static_cast<size_t>(file->gcount()));
            }
            return sink.write(package->bytes.data() + offset, length);
          });
    });
  });
  // Comes after the routes are installed, so no request can arrive before its handler exists.
  started_ = server_.start();
}

std::string FakeReleaseServer::endpoint() const {
  return base_url() + "/vimo/app/.latest.json" + std::string(kQuery);
}

std::string FakeReleaseServer::snapshot_endpoint() const {
  return base_url() + "/vimo/app/snapshot/.latest.json" + std::string(kQuery);
}

void FakeReleaseServer::publish(std::string manifest) {
  std::lock_guard lock(mu_);
  manifest_ = std::move(manifest);
}

void FakeReleaseServer::publish_snapshot(std::string manifest) {
  std::lock_guard lock(mu_);
  snapshot_manifest_ = std::move(manifest);
}

std::vector<std::string> FakeReleaseServer::manifest_queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

void FakeReleaseServer::add_package(const std::string& name, std::string bytes) {
  auto package = std::make_shared<Package>();
  package->bytes = std::move(bytes);
  std::lock_guard lock(mu_);
  // Adding a name again replaces the whole entry, which resets its request count and truncated
  // flag; a download already running keeps the old package.
  packages_[name] = std::move(package);
}

void FakeReleaseServer::add_package_file(const std::string& name, const std::string& path) {
  auto package = std::make_shared<Package>();
  package->path = path;
  std::lock_guard lock(mu_);
  packages_[name] = std::move(package);
}

void FakeReleaseServer::set_truncated(const std::string& name, bool truncated) {
  std::lock_guard lock(mu_);
  // An unknown name is ignored, so the package must be added first.
  if (auto found = packages_.find(name); found != packages_.end()) found->second->truncated = truncated;
}

std::string FakeReleaseServer::package_url(const std::string& name) const {
  return base_url() + "/packages/" + name;
}

int FakeReleaseServer::package_requests(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto found = packages_.find(name);
  return found == packages_.end() ? 0 : found->second->requests;
}

}  // namespace vimo::testing
