// The loopback shell backend: serves the interface files and the command bridge over
// HTTP on 127.0.0.1, for tests and development (the desktop program opens no port).
//
//   GET  <any path>                 the embedded interface files
//   POST /__vimo/invoke             a bridge request; header X-Vimo-Token
//   GET  /__vimo/events?token=...   the events, as server-sent events
//   GET  /__vimo/file?token=...&path=...
//                                   a local file the core granted to the pages (icons)
//
// Every request must name this server in Host (127.0.0.1:<port> or localhost:<port>) and,
// when it carries an Origin, come from this server's own origin; the bridge paths also
// need the token (403 otherwise). Only POST /__vimo/invoke may carry a body, of at most
// kMaxRequestBytes (413 beyond). All of this is decided on the request's head: a refused
// request's body is never read, and its connection is closed after the answer.
//
// Each connection is served on a thread of its own with short idle and read time-outs
// (see LoopbackHttpServer), so idle sockets, slow senders and open event streams do not
// hold up commands; at most kMaxEventStreams streams are open at once (503 beyond).
// Events are numbered (the SSE `id:` of each message) and the recent ones kept, at most
// kMaxQueuedEvents and kMaxQueuedEventBytes; each stream sends on from its own place
// among them. A stream that takes over from one that ended, naming the last event the
// page saw (the browser's Last-Event-ID header, or `last_event_id=<id>` from a page that
// reopens its stream), first sends the events raised after that one, so a page misses
// nothing while its stream is replaced. Events raised while no page listens go to the
// first stream that opens. A page that missed events no longer kept (it stalled, or was
// away too long) is first sent a `kEventsMissedEvent` event, {"count": <number or null>},
// so it can read its state again. `stop` ends open streams and connections at once.
//
// Start and stop from one thread; `emit` from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "src/ports/event_sink.h"
#include "src/ports/file_grants.h"
#include "src/shell/bridge/bridge.h"
#include "src/shell/interface_files/interface_files.h"

namespace vimo::shell {

inline constexpr size_t kMaxRequestBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxEventStreams = 16;
inline constexpr size_t kMaxQueuedEvents = 1000;
inline constexpr size_t kMaxQueuedEventBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kEventsMissedEvent = "events_missed";

class HostServer final : public EventSink {
 public:
  HostServer(const InterfaceFileTable& files, std::string token);
  ~HostServer() override;

  // Must be set before `start`; the bridge must outlive the server.
  void set_bridge(Bridge* bridge) { bridge_ = bridge; }

  // Binds 127.0.0.1:`port` (0: a port the system picks) and serves on threads of its own.
  // Returns the port, or an error text.
  std::expected<uint16_t, std::string> start(uint16_t port);
  void stop();

  void emit(std::string_view event, json::Value payload) override;

  const std::string& token() const { return token_; }

  // The files the core hands to the pages; /__vimo/file serves only these.
  FileGrants* file_grants() { return &file_grants_; }

 private:
  struct Impl;
  std::string token_;
  FileGrants file_grants_;
  std::unique_ptr<Impl> impl_;
  Bridge* bridge_ = nullptr;
};

}  // namespace vimo::shell
