// A fake remote server for tests: an HTTP server on 127.0.0.1 with a port chosen by the
// system, answering the server API the core uses, with switches for failures.
//
// Built-in endpoints:
//   GET  /provider/_info        a fixed information record (kProviderInfo)
//   ANY  /echo                  {"method", "path", "headers": {name: value}, "query": [[k, v]],
//                               "body", "files": [{"name", "filename", "content_type", "size"}]}
//   GET  /reply?status=&type=&body=&hex=
//                               the given status, Content-Type and body (hex for raw bytes)
//   GET  /stream?chunks=&delay_ms=
//                               a chunked body of "chunk <i>\n" lines, one every delay_ms
//   GET  /slow?delay_ms=&stage=head|body
//                               waits before the head (default) or after sending "start\n"
//   GET  /broken                sends "partial\n" and then drops the connection
//   ANY  /redirect?to=&status=  answers `status` (default 302) with `Location: to` (without
//                               `to`: itself, a loop)
// Canned replies: `reply` sets what a method and path answer (status, type, body, an optional
// delay), for the paths the core's areas call (/connector/_search, /datasource/_search,
// ...); every request that reaches a canned reply is recorded with its method, path,
// query, headers and body (`recorded`), so tests compare what was sent against a table.
// Switches: `fail_path` answers a path with a fixed status and body until `clear_failures`.
// With `Tls::kSelfSigned` the server speaks HTTPS with a certificate made for it at start
// (for 127.0.0.1, signed by nobody). Areas of the core add their own endpoints with
// `routes` before `start`.
//
// Handlers run on the server's worker threads; the switches and `requests` may be used
// from any thread. Waits inside handlers end early when the server stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace vimo::testing {

// Sets no_proxy and NO_PROXY to the loopback addresses, so that a proxy the environment
// names never stands between a client and a fake server. Call it before the first request.
void bypass_proxy_for_loopback();

struct CannedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  int delay_ms = 0;  // before the reply
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;              // names in lower case
  std::string body;
};

enum class Tls { kNone, kSelfSigned };

inline constexpr std::string_view kProviderInfo =
    R"({"name":"Fake Vimo Server","endpoint":"","provider":{"name":"Vimo","icon":"","website":"","eula":"","privacy_policy":"","banner":"","description":"A fake server for tests"},"version":{"number":"1.0.0"},"updated":"2025-01-01T00:00:00Z","public":false,"auth_provider":{"sso":{"url":""}}})";

class FakeServer {
 public:
  explicit FakeServer(Tls tls = Tls::kNone);
  ~FakeServer();  // stops
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Registers further endpoints. REQUIRES: before `start`.
  void routes(const std::function<void(httplib::Server&)>& add);

  // Binds 127.0.0.1 on a free port and serves on a thread of its own. False when binding
  // failed.
  bool start();
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS)
  std::string base_url() const;

  // `method` ("GET", "POST", "PUT", "DELETE") on `path` answers `reply` from now on.
  void reply(const std::string& method, const std::string& path, CannedReply reply);
  // The requests that reached a canned reply, in arrival order.
  std::vector<RecordedRequest> recorded() const;

  // Answers every request for `path` with `status` and `body` (application/json).
  void fail_path(const std::string& path, int status, std::string body = {});
  void clear_failures();

  // How many requests reached `path`.
  int requests(const std::string& path) const;

  // Waits up to `ms`, ending early when the server stops; false when stopped.
  bool wait_or_stop(int ms);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
  std::map<std::string, std::pair<int, std::string>> failures_;
  std::map<std::string, int> counts_;
  std::map<std::pair<std::string, std::string>, CannedReply> canned_;
  std::vector<RecordedRequest> recorded_;
  std::string scheme_ = "http";
};

}  // namespace vimo::testing
