// Runs the fake remote server until interrupted and prints its base URL, for manual tests
// and for the browser tests that start it as a process.
//
//   vimo-fake-server [--fixture <file>] [--search-shaped-history] [--chat-replies]
//
// A fixture is a JSON list of fixed answers, each {"path", "status"?, "body"}: every
// request for the path, whatever its method, gets the status (200 by default) and the
// body (a JSON value, sent as compact text). A fixed answer wins over the built-in ones,
// so a fixture may also change what /provider/_info says. --search-shaped-history answers
// the session list as a real server does (FakeChat::set_search_shaped_history);
// --chat-replies shapes the chat replies as the chat server sends them
// (FakeChat::set_chat_replies).
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "tests/fake_server/fake_chat.h"
#include "tests/fake_server/fake_assistant.h"
#include "tests/fake_server/fake_server.h"

namespace {

// Applies the fixture in `path`; an error text when it cannot.
std::string apply_fixture(vimo::testing::FakeServer& server, const std::string& path) {
  std::ifstream in(path);
  if (!in) return "cannot read the fixture " + path;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = vimo::json::parse(text.str());
  if (!parsed) return "the fixture is not JSON: " + parsed.error().to_string();
  const vimo::json::Array* answers = parsed->if_array();
  if (answers == nullptr) return "the fixture must be a list of answers";
  for (const vimo::json::Value& answer : *answers) {
    const vimo::json::Value* at = answer.find("path");
    const vimo::json::Value* body = answer.find("body");
    const vimo::json::Value* status = answer.find("status");
    if (at == nullptr || !at->is_string() || body == nullptr) {
      return "every answer needs a `path` text and a `body`";
    }
    std::optional<std::int64_t> code = status != nullptr ? status->as_i64() : 200;
    if (!code || *code < 100 || *code > 599) return "an answer's `status` must be an HTTP status";
    server.fail_path(at->as_string(), static_cast<int>(*code), vimo::json::to_compact(*body));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // inherited by the server's threads

  vimo::testing::FakeServer server;
  vimo::testing::FakeChat chat;
  chat.serve(server);
  vimo::testing::FakeAssistant assistant;
  assistant.serve(server);
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--search-shaped-history") {
      chat.set_search_shaped_history(true);
    } else if (flag == "--chat-replies") {
      chat.set_chat_replies(true);
    } else if (flag == "--fixture" && i + 1 < argc) {
      std::string error = apply_fixture(server, argv[++i]);
      if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: vimo-fake-server [--fixture <file>] [--search-shaped-history] "
                   "[--chat-replies]\n");
      return 2;
    }
  }
  if (!server.start()) {
    std::fprintf(stderr, "cannot bind 127.0.0.1\n");
    return 1;
  }
  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
