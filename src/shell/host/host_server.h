// The loopback shell backend: serves the interface files and the command bridge over
// HTTP on 127.0.0.1, for tests and development (the desktop program opens no port).
//
//   GET  <any path>                 the embedded interface files
//   POST /__vimo/invoke             a bridge request; header X-Vimo-Token
//   GET  /__vimo/events?token=...   the events, as server-sent events
//
// Every request must name this server in Host (127.0.0.1:<port> or localhost:<port>) and,
// when it carries an Origin, come from this server's own origin; the bridge paths also
// need the token. Anything else is refused with 403. Events raised while no page listens
// are kept and delivered to the first listener. Start and stop from one thread; `emit`
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "src/lib/app_context.h"
#include "src/shell/bridge/bridge.h"
#include "src/shell/interface_files/interface_files.h"

namespace vimo::shell {

class HostServer final : public EventSink {
 public:
  HostServer(const InterfaceFileTable& files, std::string token);
  ~HostServer() override;

  // Must be set before `start`; the bridge must outlive the server.
  void set_bridge(Bridge* bridge) { bridge_ = bridge; }

  // Binds 127.0.0.1:`port` (0: a port the system picks) and serves on a thread of its own.
  // Returns the port, or an error text.
  std::expected<uint16_t, std::string> start(uint16_t port);
  void stop();

  void emit(std::string_view event, json::Value payload) override;

  const std::string& token() const { return token_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string token_;
  Bridge* bridge_ = nullptr;
};

}  // namespace vimo::shell
