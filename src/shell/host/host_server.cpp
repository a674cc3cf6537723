#include "src/shell/host/host_server.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::host");

namespace vimo::shell {
namespace {

constexpr std::string_view kInvokePath = "/__vimo/invoke";
constexpr std::string_view kEventsPath = "/__vimo/events";

// One listener's queue of event messages.
struct Listener {
  std::deque<std::string> messages;
};

}  // namespace

struct HostServer::Impl {
  const InterfaceFileTable& files;
  httplib::Server server;
  std::thread thread;
  uint16_t port = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> undelivered;  // events raised while nobody listens
  std::list<Listener> listeners;
  bool stopping = false;

  explicit Impl(const InterfaceFileTable& f) : files(f) {}

  bool host_allowed(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    std::string suffix = ":" + std::to_string(port);
    if (host != "127.0.0.1" + suffix && host != "localhost" + suffix) return false;
    if (!req.has_header("Origin")) return true;
    std::string origin = req.get_header_value("Origin");
    return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
  }
};

HostServer::HostServer(const InterfaceFileTable& files, std::string token)
    : impl_(std::make_unique<Impl>(files)), token_(std::move(token)) {}

HostServer::~HostServer() { stop(); }

std::expected<uint16_t, std::string> HostServer::start(uint16_t port) {
  Impl& impl = *impl_;
  auto& server = impl.server;

  server.set_pre_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
    if (impl.host_allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
    LOG_WARN("refused a request for [{}] from a foreign host or origin", req.path);
    res.status = 403;
    res.set_content("forbidden", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Post(
      std::string(kInvokePath), [this](const httplib::Request& req, httplib::Response& res) {
        if (!same_token(req.get_header_value("X-Vimo-Token"), token_)) {
          res.status = 403;
          res.set_content("forbidden", "text/plain");
          return;
        }
        auto reply = std::make_shared<std::promise<std::string>>();
        std::future<std::string> answer = reply->get_future();
        if (bridge_ == nullptr || !bridge_->handle_request(req.body, [reply](std::string r) {
              reply->set_value(std::move(r));
            })) {
          res.status = 400;
          res.set_content("not a bridge request", "text/plain");
          return;
        }
        res.set_content(answer.get(), "application/json");
      });

  server.Get(std::string(kEventsPath), [this](const httplib::Request& req, httplib::Response& res) {
    if (!same_token(req.get_param_value("token"), token_)) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return;
    }
    Impl& impl = *impl_;
    std::list<Listener>::iterator listener;
    {
      std::lock_guard lock(impl.mutex);
      listener = impl.listeners.emplace(impl.listeners.end());
      listener->messages.swap(impl.undelivered);
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&impl, listener](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(impl.mutex);
          impl.changed.wait_for(lock, std::chrono::seconds(15),
                                [&] { return impl.stopping || !listener->messages.empty(); });
          if (impl.stopping) return false;
          if (listener->messages.empty()) return sink.write(": keep-alive\n\n", 14);
          while (!listener->messages.empty()) {
            std::string chunk = "data: " + listener->messages.front() + "\n\n";
            listener->messages.pop_front();
            if (!sink.write(chunk.data(), chunk.size())) return false;
          }
          return true;
        },
        [&impl, listener](bool) {
          std::lock_guard lock(impl.mutex);
          impl.listeners.erase(listener);
        });
  });

  server.Get(".*", [&impl](const httplib::Request& req, httplib::Response& res) {
    auto answer = answer_interface_request(impl.files, req.path);
    if (!answer) {
      res.status = 404;
      res.set_content(answer.error(), "text/plain");
      return;
    }
    if (!answer->content_security_policy.empty()) {
      res.set_header("Content-Security-Policy", answer->content_security_policy);
    }
    res.set_content(std::move(answer->body), answer->content_type.c_str());
  });

  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                        : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}", port));
  impl.port = static_cast<uint16_t>(bound);
  impl.thread = std::thread([&server] { server.listen_after_bind(); });
  return impl.port;
}

void HostServer::stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
  }
  impl.changed.notify_all();
  impl.server.stop();
  if (impl.thread.joinable()) impl.thread.join();
}

void HostServer::emit(std::string_view event, json::Value payload) {
  std::string message = event_message(event, payload);
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.listeners.empty()) {
      impl.undelivered.push_back(std::move(message));
    } else {
      for (Listener& l : impl.listeners) l.messages.push_back(message);
    }
  }
  impl.changed.notify_all();
}

}  // namespace vimo::shell
