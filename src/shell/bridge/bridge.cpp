/*
 * Turns a request text into a dispatcher call on the main thread and its outcome into a reply text
 * carrying the request's id. Malformed requests are rejected before anything is posted.
 */
#include "src/shell/bridge/bridge.h"

#include <fmt/format.h>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/util/random/random_token.h"

namespace vimo::shell {

std::string make_bridge_token() { return util::random_hex_token(32); }

bool same_token(std::string_view a, std::string_view b) { return util::same_secret(a, b); }

bool Bridge::handle_request(std::string_view request, std::function<void(std::string)> reply) {
  json::Result<json::Value> parsed = json::parse(request);
  if (!parsed || !parsed->is_object()) return false;
  const json::Value* id = parsed->find("id");
  const json::Value* cmd = parsed->find("cmd");
  if (id == nullptr || cmd == nullptr || !cmd->is_string()) return false;
  const json::Value* args_member = parsed->find("args");
  json::Value args = args_member != nullptr ? *args_member : json::Value(json::Object());

  // Copies the id, because `parsed` is gone by the time the answer runs. The id may be any JSON
  // value and is echoed unchanged: id 7 with the text [1] gives {"id":7,"ok":true,"value":[1]}.
  auto answer = [id = *id, reply = std::move(reply)](dispatch::Reply r) {
    if (r.ok && !r.json_text.empty()) {
      // Finished JSON text goes out as it is, without being parsed again.
      reply(fmt::format(R"({{"id":{},"ok":true,"value":{}}})", json::to_compact(id), r.json_text));
      return;
    }
    // Reached by errors and by successes that carry a value instead of finished text.
    json::Object out{{"id", id}, {"ok", r.ok}};
    out.insert_or_assign(r.ok ? "value" : "error", std::move(r.value));
    reply(json::to_compact(json::Value(std::move(out))));
  };
  main_thread_.post([this, name = cmd->as_string(), args = std::move(args), answer]() mutable {
    // False means no such command, so the answer is given here to keep the caller from waiting.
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
