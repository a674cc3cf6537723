/*
 * Runs an HTTP or HTTPS server on its own thread and answers from three layers in turn: a hook
 * before routing that counts the request and may fail it, the endpoints registered beforehand, and
 * catch-all handlers for canned replies that `start` adds last. One mutex guards the counts,
 * failures, canned replies, recorded requests and the stop flag. Handlers that pause do so on the
 * condition variable that `stop` signals, so shutting down does not wait out their delays.
 */
#include "tests/fake_server/fake_server.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>

#include "lib/json/binding.h"
#include "lib/json/value.h"
#include "tests/fake_server/tls_certificate.h"

namespace vimo::testing {
namespace {

// A missing parameter gives the fallback, but one that is present and not a number gives 0, since
// that is what `atoi` returns: `chunks=x` asks for no chunks.
int int_param(const httplib::Request& req, const char* name, int fallback) {
  if (!req.has_param(name)) return fallback;
  return std::atoi(req.get_param_value(name).c_str());
}

// Takes two digits at a time: "0aff" gives the bytes 0x0a and 0xff. An odd last digit is dropped,
// and a pair that does not start as a hex number makes `stoi` throw.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Query pairs go into an array so that a repeated key keeps each of its values. Headers go into an
// object, where a later value replaces an earlier one of the same name.
json::Value echo(const httplib::Request& req) {
  json::Object headers;
  for (const auto& [name, value] : req.headers) headers.insert_or_assign(name, value);
  json::Array query;
  for (const auto& [key, value] : req.params) query.push_back(json::Array{key, value});
  json::Array files;
  for (const auto& [name, file] : req.files) {
    files.push_back(
        json::Object{{"name", file.name},
                     {"filename", file.filename},
                     {"content_type", file.content_type},
                     {"size", json::Value(static_cast<std::uint64_t>(file.content.size()))}});
  }
  return json::Object{
      {"method", req.method},      {"path", req.path}, {"headers", std::move(headers)},
      {"query", std::move(query)}, {"body", req.body}, {"files", std::move(files)}};
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The certificate and key may be released when this returns, because the OpenSSL context inside
// the server holds its own references to them.
std::unique_ptr<httplib::Server> make_server(Tls tls) {
  if (tls == Tls::kNone) return std::make_unique<httplib::Server>();
  SelfSignedCertificate cert = make_self_signed_certificate();
  auto server = std::make_unique<httplib::SSLServer>(cert.cert.get(), cert.key.get());
  return server;
}

}  // namespace

void bypass_proxy_for_loopback() {
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

FakeServer::FakeServer(Tls tls) : server_(make_server(tls)) {
  if (tls == Tls::kSelfSigned) scheme_ = "https";
  httplib::Server& s = *server_;
  // Pooled client connections must not hold up `stop` for long.
  s.set_keep_alive_timeout(1);
  // Runs before routing, so a request failed here is still counted, and a failure wins over
  // built-in endpoints and canned replies alike. Both maps are keyed by the path without its
  // query.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    ++counts_[req.path];
    if (auto it = failures_.find(req.path); it != failures_.end()) {
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
      // Answered before the request body was read: the connection must not carry another
      // request, or the unread body would be taken for one.
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.Get("/provider/_info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kProviderInfo), "application/json");
  });

  auto echo_handler = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(json::to_text(echo(req)), "application/json");
  };
  s.Get("/echo", echo_handler);
  s.Post("/echo", echo_handler);
  s.Put("/echo", echo_handler);
  s.Delete("/echo", echo_handler);

  s.Get("/reply", [](const httplib::Request& req, httplib::Response& res) {
    res.status = int_param(req, "status", 200);
    // When both are given, `hex` wins over `body`.
    std::string body =
        req.has_param("hex") ? from_hex(req.get_param_value("hex")) : req.get_param_value("body");
    std::string type = req.has_param("type") ? req.get_param_value("type") : "text/plain";
    // A separate parameter: the query parser splits at ";" as well as "&".
    if (req.has_param("charset")) type += "; charset=" + req.get_param_value("charset");
    res.set_content(body, type);
  });

  s.Get("/stream", [this](const httplib::Request& req, httplib::Response& res) {
    int chunks = int_param(req, "chunks", 3);
    int delay = int_param(req, "delay_ms", 0);
    // The library calls the provider again until `done`, and `i` lives in the lambda between
    // calls. With chunks=3 and delay_ms=50, "chunk 0" goes out at once, "chunk 1" and "chunk 2"
    // follow at 50 and 100 ms, and the body ends at 150 ms. Returning false on a stop drops the
    // connection without the closing chunk, so a client can tell a cut stream from a finished one.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, chunks, delay, i = 0](std::size_t, httplib::DataSink& sink) mutable {
          if (i > 0 && delay > 0 && !wait_or_stop(delay)) return false;
          if (i == chunks) {
            sink.done();
            return true;
          }
          std::string line = "chunk " + std::to_string(i++) + "\n";
          return sink.write(line.data(), line.size());
        });
  });

  s.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
    int delay = int_param(req, "delay_ms", 10'000);
    if (req.get_param_value("stage") == "body") {
      // The first call sends its line without waiting and the flag sends the second call into the
      // delay, so the client holds the head and part of the body while it waits.
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, delay, sent = false](std::size_t, httplib::DataSink& sink) mutable {
            if (!sent) {
              sent = true;
              return sink.write("start\n", 6);
            }
            if (!wait_or_stop(delay)) return false;
            sink.write("end\n", 4);
            sink.done();
            return true;
          });
      return;
    }
    // The result is not needed here: after a stop the handler just finishes early with the same
    // reply.
    wait_or_stop(delay);
    res.set_content("done", "text/plain");
  });

  auto redirect = [](const httplib::Request& req, httplib::Response& res) {
    res.status = int_param(req, "status", 302);
    // Without `to` the route redirects to itself, for ever.
    res.set_header("Location", req.has_param("to") ? req.get_param_value("to") : "/redirect");
  };
  s.Get("/redirect", redirect);
  s.Post("/redirect", redirect);

  s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [sent = false](std::size_t, httplib::DataSink& sink) mutable {
          if (sent) return false;  // drops the connection in the middle of the body
          sent = true;
          return sink.write("partial\n", 8);
        });
  });
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::routes(const std::function<void(httplib::Server&)>& add) { add(*server_); }

bool FakeServer::start() {
  // Last, so that the built-in endpoints and the areas' own come first.
  auto canned = [this](const httplib::Request& req, httplib::Response& res) {
    // Copied out under the lock so that the lock is free before the delay: `wait_or_stop` takes
    // the same mutex, which is not recursive, and would deadlock if it were still held.
    CannedReply reply;
    {
      std::lock_guard lock(mu_);
      RecordedRequest r{req.method, req.path, {}, {}, req.body};
      for (const auto& [key, value] : req.params) r.query.emplace_back(key, value);
      for (const auto& [name, value] : req.headers) r.headers.insert_or_assign(lower(name), value);
      // Recorded before the lookup, so a request that gets the 404 below shows up in `recorded`
      // too.
      recorded_.push_back(std::move(r));
      auto it = canned_.find({req.method, req.path});
      if (it == canned_.end()) {
        res.status = 404;
        res.set_content(R"({"error":{"reason":"no canned reply"},"status":404})",
                        "application/json");
        return;
      }
      reply = it->second;
    }
    if (reply.delay_ms > 0 && !wait_or_stop(reply.delay_ms)) return;
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type);
  };
  server_->Get(".*", canned);
  server_->Post(".*", canned);
  server_->Put(".*", canned);
  server_->Delete(".*", canned);

  // Binding comes before the thread starts, so the port is already known and a failure can be
  // returned to the caller with no thread to clean up.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A `stop` before the loop runs would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void FakeServer::stop() {
  {
    // The flag makes a second call return at once, which lets the destructor follow an explicit
    // `stop`. The lock must end before the join below, because handlers still running need it to
    // finish.
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  // Sleeping handlers are woken first. The join waits for the server loop, which in turn waits for
  // its workers, so an unwoken handler would hold it up for its whole delay.
  stopped_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeServer::base_url() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::reply(const std::string& method, const std::string& path, CannedReply reply) {
  std::lock_guard lock(mu_);
  canned_[{method, path}] = std::move(reply);
}

std::vector<RecordedRequest> FakeServer::recorded() const {
  std::lock_guard lock(mu_);
  return recorded_;
}

// Takes effect from the next request on, and a second call for the same path replaces the first.
void FakeServer::fail_path(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mu_);
  failures_[path] = {status, std::move(body)};
}

void FakeServer::clear_failures() {
  std::lock_guard lock(mu_);
  failures_.clear();
}

// Includes requests that were failed or found no endpoint, and `clear_failures` does not reset it.
int FakeServer::requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

// `wait_for` returns the value of the predicate, so the negation is true after a full wait and
// false after a stop: with ms=300 and a stop after 50 ms, it returns false at about 50 ms. A call
// made after the stop returns false at once. The mutex is released while waiting, so several
// handlers can wait together. The caller must not hold `mu_`.
bool FakeServer::wait_or_stop(int ms) {
  std::unique_lock lock(mu_);
  return !stopped_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
}

}  // namespace vimo::testing
