#include "src/shell/bridge/bridge.h"

#include <fmt/format.h>
#include <sys/random.h>

#include "lib/common/panic.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"

namespace vimo::shell {

std::string make_bridge_token() {
  std::array<unsigned char, 32> bytes;
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panic("the system's random source failed");
    }
    filled += static_cast<size_t>(n);
  }
  std::string token;
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool Bridge::handle_request(std::string_view request, std::function<void(std::string)> reply) {
  json::Result<json::Value> parsed = json::parse(request);
  if (!parsed || !parsed->is_object()) return false;
  const json::Value* id = parsed->find("id");
  const json::Value* cmd = parsed->find("cmd");
  if (id == nullptr || cmd == nullptr || !cmd->is_string()) return false;
  const json::Value* args_member = parsed->find("args");
  json::Value args = args_member != nullptr ? *args_member : json::Value(json::Object());

  auto answer = [id = *id, reply = std::move(reply)](dispatch::Reply r) {
    if (r.ok && !r.json_text.empty()) {
      // Finished JSON text goes out as it is, without being parsed again.
      reply(fmt::format(R"({{"id":{},"ok":true,"value":{}}})", json::to_compact(id), r.json_text));
      return;
    }
    json::Object out{{"id", id}, {"ok", r.ok}};
    out.insert_or_assign(r.ok ? "value" : "error", std::move(r.value));
    reply(json::to_compact(json::Value(std::move(out))));
  };
  main_thread_.post([this, name = cmd->as_string(), args = std::move(args), answer]() mutable {
    if (!dispatcher_.invoke(name, std::move(args), answer)) {
      answer({false, json::Value(fmt::format("unknown command `{}`", name)), {}});
    }
  });
  return true;
}

std::string event_message(std::string_view event, const json::Value& payload) {
  return json::to_compact(
      json::Value(json::Object{{"event", std::string(event)}, {"payload", payload}}));
}

}  // namespace vimo::shell
