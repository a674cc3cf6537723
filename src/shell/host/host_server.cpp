#include "src/shell/host/host_server.h"

#include <strings.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "src/os/files/small_file.h"
#include "src/os/http_server/loopback_http_server.h"
#include "src/shell/host/event_log.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::host");

namespace vimo::shell {
namespace {

using os::LoopbackHttpServer;

constexpr std::string_view kInvokePath = "/__vimo/invoke";
constexpr std::string_view kEventsPath = "/__vimo/events";
constexpr std::string_view kFilePath = "/__vimo/file";
// The largest granted file served (icons are far smaller).
constexpr size_t kMaxServedFileBytes = 16 * 1024 * 1024;

// How often an open event stream without events gets a comment, so that the page
// notices a connection that is gone, and how often the stream looks whether the page has
// closed it, so that a closed page frees its place among the streams.
constexpr auto kEventStreamPing = std::chrono::seconds(15);
constexpr auto kClientCheck = std::chrono::milliseconds(500);
// How often a request waiting for its command's reply looks whether the server stops.
constexpr auto kStopCheck = std::chrono::milliseconds(50);

struct Refusal {
  int status;
  std::string_view text;
};

// The value of a text made of digits only.
std::optional<uint64_t> decimal(std::string_view text) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> content_length(const httplib::Request& req) {
  return decimal(req.get_header_value("Content-Length"));
}

// The id of the last event a page saw, when it opens a stream that takes over from one
// that ended: the browser's Last-Event-ID when it reconnects the stream by itself, else
// the page's own `last_event_id` (a page reopening its stream). An id this server never
// gave is `kUnknownId`.
constexpr uint64_t kUnknownId = UINT64_MAX;
std::optional<uint64_t> last_seen_id(const httplib::Request& req) {
  std::string text = req.has_header("Last-Event-ID") ? req.get_header_value("Last-Event-ID")
                                                     : req.get_param_value("last_event_id");
  if (text.empty()) return std::nullopt;
  return decimal(text).value_or(kUnknownId);
}

void answer_text(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain");
}

}  // namespace

struct HostServer::Impl {
  const InterfaceFileTable& files;
  const std::string& token;
  const FileGrants& grants;
  LoopbackHttpServer server;
  std::thread thread;
  std::atomic<bool> listen_ended = false;
  uint16_t port = 0;
  std::atomic<bool> stopping = false;

  // An open event stream: where it reads on in `events`.
  struct Stream {
    uint64_t next;                          // the id of the next event to send
    std::optional<uint64_t> missed_before;  // to tell the page first: events it missed
                                            // before this stream (nullopt in it: unknown)
    bool tell_missed = false;
    bool behind = false;  // events it has not sent were dropped; reported once a spell
    size_t dropped = 0;   // events dropped before it sent them
  };

  std::mutex mutex;  // guards what follows; never held while writing to a socket
  std::condition_variable changed;
  // Every event, numbered, the recent ones kept: each stream reads on from its place, so
  // a stream that takes over from one that ended sends what the page missed.
  EventLog events{kMaxQueuedEvents, kMaxQueuedEventBytes};
  std::list<Stream> streams;
  // The first event raised while no stream was open, for the first stream to open (0: none).
  uint64_t unclaimed_from = 0;
  bool unclaimed_dropping = false;

  Impl(const InterfaceFileTable& f, const std::string& t, const FileGrants& g)
      : files(f), token(t), grants(g) {}

  bool host_allowed(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    std::string suffix = ":" + std::to_string(port);
    if (host != "127.0.0.1" + suffix && host != "localhost" + suffix) return false;
    if (!req.has_header("Origin")) return true;
    std::string origin = req.get_header_value("Origin");
    return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
  }

  // Why `req` is refused, if it is: decided on its head, before any of its body is read.
  std::optional<Refusal> refusal(const httplib::Request& req) const {
    if (!host_allowed(req)) return Refusal{403, "forbidden"};
    bool invoke = req.path == kInvokePath;
    if (invoke && !same_token(req.get_header_value("X-Vimo-Token"), token)) {
      return Refusal{403, "forbidden"};
    }
    if ((req.path == kEventsPath || req.path == kFilePath) &&
        !same_token(req.get_param_value("token"), token)) {
      return Refusal{403, "forbidden"};
    }
    bool chunked = req.has_header("Transfer-Encoding");
    bool sized = req.has_header("Content-Length");
    if (req.method == "POST" && invoke) {
      if (chunked && sized) return Refusal{400, "both a length and a transfer encoding"};
      if (!chunked && !sized) return Refusal{411, "length required"};
      if (chunked &&
          ::strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") != 0) {
        return Refusal{501, "unsupported transfer encoding"};
      }
      if (req.has_header("Content-Encoding") || req.is_multipart_form_data()) {
        return Refusal{415, "a bridge request is plain JSON"};
      }
      std::optional<uint64_t> length = sized ? content_length(req) : 0;
      if (!length) return Refusal{400, "malformed Content-Length"};
      if (*length > kMaxRequestBytes) return Refusal{413, "request too large"};
      return std::nullopt;
    }
    if (req.method != "GET" && req.method != "HEAD") return Refusal{405, "method not allowed"};
    if (chunked || (sized && content_length(req) != 0)) {
      return Refusal{400, "unexpected request body"};
    }
    return std::nullopt;
  }

  // Answers a refused request and closes its connection, whose body was not read.
  bool refuse(const httplib::Request& req, httplib::Response& res) const {
    std::optional<Refusal> refused = refusal(req);
    if (!refused) return false;
    if (refused->status == 403 && !host_allowed(req)) {
      LOG_WARN("refused a request for [{}] from a foreign host or origin", req.path);
    } else {
      LOG_DEBUG("refused a request for [{}]: {} {}", req.path, refused->status, refused->text);
    }
    answer_text(res, refused->status, refused->text);
    LoopbackHttpServer::close_after_reply(res);
    return true;
  }

  void serve_events(const httplib::Request& req, httplib::Response& res);
  // The text `stream` sends next: the events after its place, the first with a notice of
  // those it missed. Takes `mutex`'s lock.
  std::string take_events(Stream& stream);
  void serve_file(const httplib::Request& req, httplib::Response& res) const;
};

// Only a file the core granted, named exactly as granted, a regular file of at most
// kMaxServedFileBytes. The answer may not run anything should the page open it as a
// document (an SVG with a script in it).
void HostServer::Impl::serve_file(const httplib::Request& req, httplib::Response& res) const {
  std::string path = req.get_param_value("path");
  res.set_header("X-Content-Type-Options", "nosniff");
  if (path.empty() || !grants.is_granted(path)) {
    LOG_WARN("refused a page's request for a file the core did not hand out");
    answer_text(res, 404, "no such file");
    return;
  }
  std::optional<std::string> body = os::read_small_regular_file(path, kMaxServedFileBytes);
  if (!body) {
    answer_text(res, 404, "no such file");
    return;
  }
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  res.set_header("Cache-Control", "no-cache");
  std::string type(interface_content_type(path, *body));
  res.set_content(std::move(*body), type);
}

void HostServer::Impl::serve_events(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "HEAD") {  // no stream follows: it must not take the waiting events
    res.set_header("Content-Type", "text/event-stream");
    return;
  }
  std::optional<uint64_t> seen = last_seen_id(req);
  std::list<Stream>::iterator stream;
  uint64_t follow = 0;           // events raised before the stream opened that it sends
  std::optional<uint64_t> gone;  // events missed that are no longer kept (nullopt: unknown)
  bool told = false;             // whether the page is told that it missed events
  bool claimed = false;
  size_t open_streams = 0;
  {
    std::lock_guard lock(mutex);
    if (stopping || streams.size() >= kMaxEventStreams) {
      answer_text(res, 503, stopping ? "the core is shutting down" : "too many event streams");
      return;
    }
    Stream opened{.next = events.next_id(), .missed_before = std::nullopt};
    if (seen && *seen < events.next_id()) {
      opened.next = *seen + 1;  // takes over from the page's stream that ended
    } else if (seen) {
      opened.tell_missed = true;  // not an id of ours: what it missed is unknown
    } else if (unclaimed_from != 0) {
      opened.next = unclaimed_from;  // the first listener takes the events raised before
    }
    // A resumed stream of the first page to listen again covers those events too.
    claimed = unclaimed_from != 0;
    unclaimed_from = 0;
    unclaimed_dropping = false;
    uint64_t first = events.first_id();
    if (opened.next < first) {
      opened.missed_before = first - opened.next;
      opened.tell_missed = true;
      opened.next = first;
    }
    follow = events.next_id() - opened.next;
    gone = opened.missed_before;
    told = opened.tell_missed;
    stream = streams.insert(streams.end(), std::move(opened));
    open_streams = streams.size();
  }
  LOG_DEBUG("a page's event stream opened at event {} ({} open)", stream->next, open_streams);
  if (!seen && claimed && gone) {
    LOG_INFO("{} events raised while no page listened were dropped", *gone);
  } else if (seen && told) {
    LOG_WARN("a page's event stream took over after event {}; {} of the events it missed are gone",
             *seen, gone ? fmt::format("{}", *gone) : "all");
  } else if (seen) {
    LOG_INFO("a page's event stream took over after event {}: {} events it missed follow", *seen,
             follow);
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](size_t, httplib::DataSink& sink) {
        std::string out;
        for (auto ping_at = std::chrono::steady_clock::now() + kEventStreamPing;;) {
          {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, kClientCheck, [&] {
              return stopping || stream->tell_missed || stream->next < events.next_id();
            });
            if (stopping) return false;
            out = take_events(*stream);
          }
          if (!out.empty() || std::chrono::steady_clock::now() >= ping_at) break;
          if (LoopbackHttpServer::client_gone()) return false;
        }
        if (out.empty()) out = ": keep-alive\n\n";
        return sink.write(out.data(), out.size());
      },
      [this, stream](bool) {
        size_t lost = 0;
        uint64_t next = 0;
        size_t left = 0;
        {
          std::lock_guard lock(mutex);
          lost = stream->dropped;
          next = stream->next;
          streams.erase(stream);
          left = streams.size();
        }
        LOG_DEBUG("a page's event stream ended before event {} ({} open)", next, left);
        if (lost > 0) LOG_INFO("a page's event stream dropped {} events", lost);
      });
}

std::string HostServer::Impl::take_events(Stream& stream) {
  std::string out;
  if (stream.next < events.first_id()) {  // the page did not read while they were dropped
    uint64_t missed = events.first_id() - stream.next;
    stream.dropped += missed;
    if (!stream.tell_missed) {
      stream.missed_before = missed;
    } else if (stream.missed_before) {
      *stream.missed_before += missed;
    }
    stream.tell_missed = true;
    stream.next = events.first_id();
  }
  if (stream.tell_missed) {
    json::Value count = stream.missed_before
                            ? json::Value(static_cast<int64_t>(*stream.missed_before))
                            : json::Value(nullptr);
    out += "data: " + event_message(kEventsMissedEvent, json::Object{{"count", count}}) + "\n\n";
    stream.tell_missed = false;
    stream.missed_before.reset();
  }
  for (const EventLog::Entry& entry : events.read_from(stream.next)) {
    out += fmt::format("id: {}\ndata: {}\n\n", entry.id, entry.message);
  }
  stream.next = events.next_id();
  stream.behind = false;
  return out;
}

HostServer::HostServer(const InterfaceFileTable& files, std::string token)
    : token_(std::move(token)), impl_(std::make_unique<Impl>(files, token_, file_grants_)) {}

HostServer::~HostServer() { stop(); }

std::expected<uint16_t, std::string> HostServer::start(uint16_t port) {
  Impl& impl = *impl_;
  LoopbackHttpServer& server = impl.server;

  server.set_pre_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
    return impl.refuse(req, res) ? httplib::Server::HandlerResponse::Handled
                                 : httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that waits for "100 Continue" learns of a refusal before sending its body.
  server.set_expect_100_continue_handler(
      [&impl](const httplib::Request& req, httplib::Response& res) {
        return impl.refuse(req, res) ? res.status : 100;
      });
  server.set_payload_max_length(kMaxRequestBytes);

  server.Post(std::string(kInvokePath), [this](const httplib::Request&, httplib::Response& res,
                                               const httplib::ContentReader& read_body) {
    LoopbackHttpServer::accept_body(kMaxRequestBytes);
    std::string body;
    bool too_large = false;
    bool whole = read_body([&](const char* data, size_t size) {
      too_large = size > kMaxRequestBytes - body.size();
      if (!too_large) body.append(data, size);
      return !too_large;
    });
    if (!whole) {
      answer_text(res, too_large ? 413 : 400,
                  too_large ? "request too large" : "incomplete request body");
      LoopbackHttpServer::close_after_reply(res);
      return;
    }
    auto reply = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = reply->get_future();
    if (bridge_ == nullptr || !bridge_->handle_request(body, [reply](std::string r) {
          reply->set_value(std::move(r));
        })) {
      answer_text(res, 400, "not a bridge request");
      return;
    }
    // Stopping the server does not wait for a slow command; its reply is then discarded.
    while (answer.wait_for(kStopCheck) != std::future_status::ready) {
      if (impl_->stopping) {
        answer_text(res, 503, "the core is shutting down");
        LoopbackHttpServer::close_after_reply(res);
        return;
      }
    }
    res.set_content(answer.get(), "application/json");
  });

  server.Get(std::string(kEventsPath),
             [&impl](const httplib::Request& req, httplib::Response& res) {
               impl.serve_events(req, res);
             });

  server.Get(std::string(kFilePath), [&impl](const httplib::Request& req, httplib::Response& res) {
    impl.serve_file(req, res);
  });

  server.Get(".*", [&impl](const httplib::Request& req, httplib::Response& res) {
    auto answer = answer_interface_request(impl.files, req.path);
    res.set_header("X-Content-Type-Options", "nosniff");
    if (!answer) {
      answer_text(res, 404, answer.error());
      return;
    }
    if (!answer->content_security_policy.empty()) {
      res.set_header("Content-Security-Policy", answer->content_security_policy);
    }
    res.set_content(std::move(answer->body), answer->content_type);
  });

  int bound = server.bind_loopback(port);
  if (bound <= 0) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}", port));
  impl.port = static_cast<uint16_t>(bound);
  impl.thread = std::thread([&impl] {
    impl.server.listen_after_bind();
    impl.listen_ended = true;
  });
  // A stop before the accept loop runs would be lost, and `stop` would wait forever.
  while (!server.is_running() && !impl.listen_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return impl.port;
}

void HostServer::stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
  }
  impl.changed.notify_all();
  impl.server.shut_down();
  if (impl.thread.joinable()) impl.thread.join();
}

void HostServer::emit(std::string_view event, json::Value payload) {
  std::string message = event_message(event, payload);
  Impl& impl = *impl_;
  bool nobody_listens = false;
  bool started_dropping = false;
  uint64_t id = 0;
  size_t open_streams = 0;
  {
    std::lock_guard lock(impl.mutex);
    id = impl.events.push(std::move(message));
    open_streams = impl.streams.size();
    nobody_listens = open_streams == 0;
    if (nobody_listens && impl.unclaimed_from == 0) impl.unclaimed_from = id;
    uint64_t first = impl.events.first_id();
    if (impl.unclaimed_from != 0 && impl.unclaimed_from < first && !impl.unclaimed_dropping) {
      impl.unclaimed_dropping = started_dropping = true;
    }
    for (Impl::Stream& stream : impl.streams) {
      if (stream.next < first && !stream.behind) stream.behind = started_dropping = true;
    }
  }
  impl.changed.notify_all();
  LOG_TRACE("event {} [{}] raised ({} streams open)", id, event, open_streams);
  if (started_dropping) {
    LOG_WARN("{}: its queue is full ({} events or {} MiB), dropping the oldest events",
             nobody_listens ? "no page listens to events" : "a page is not reading its events",
             kMaxQueuedEvents, kMaxQueuedEventBytes >> 20);
  }
}

}  // namespace vimo::shell
