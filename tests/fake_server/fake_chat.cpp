/*
 * Plays a chat server whose streamed replies follow scripts chosen by the request. A handler first
 * logs the request through `seen`, then reads or changes the sessions under mu_; the chat and ask
 * routes finish by calling `stream`. That picks a script by the "script" parameter or else by the
 * id, and builds a Stream which the HTTP library's provider callback plays piece by piece after
 * the handler has returned. Waits go through the FakeServer, so that stopping it also ends replies
 * in progress.
 */
#include "tests/fake_server/fake_chat.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "lib/json/reader.h"
#include "lib/json/writer.h"

namespace vimo::testing {
namespace {

constexpr std::string_view kNotFound =
    R"({"error":{"type":"not_found","reason":"no such session"},"status":404})";
constexpr std::string_view kServerError =
    R"({"error":{"type":"internal","reason":"the model is unavailable"},"status":500})";

// The fallback applies only when the parameter is absent. One that is present but holds no number,
// as in "lines=", counts as 0.
std::size_t size_param(const httplib::Request& req, const char* name, std::size_t fallback) {
  if (!req.has_param(name)) return fallback;
  return static_cast<std::size_t>(std::strtoull(req.get_param_value(name).c_str(), nullptr, 10));
}

// One step of a scripted reply: wait, then write `data`; or drop the connection.
struct Step {
  // The wait comes first for a drop as well, so a connection can be cut after a pause.
  int delay_ms = 0;
  std::string data;
  bool drop = false;
};

// What a streamed reply writes, step by step, from the provider's calls.
struct Stream {
  // The provider checks the modes in a fixed order: `endless` first, then `bulk_left`, then the
  // steps. A Stream with none of these ends at once.
  std::vector<Step> steps;
  std::size_t next = 0;
  // bulk: bytes left to write, in lines of `line_bytes`
  std::size_t bulk_left = 0;
  // Includes the newline: 100 means 99 filler bytes and "\n".
  std::size_t line_bytes = 100;
  bool endless = false;
  bool timed = false;  // each line holds the steady clock's nanoseconds when written
};

// Gives "" for a body that is not JSON, is not an object or has no string "message", so callers
// need no error path.
std::string message_of(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return {};
  const json::Value* m = parsed->find("message");
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// An unknown name is no error: it takes the last branch. That is the usual way for a plain session
// id such as "s1", because `stream` passes the id as the name when no script is asked for.
std::shared_ptr<Stream> script(const std::string& name, const httplib::Request& req,
                               const std::string& session) {
  // Shared ownership keeps the play position alive after the handler returns, and copies of the
  // provider callback advance the same position.
  auto s = std::make_shared<Stream>();
  auto add = [&](std::string data, int delay = 0) {
    s->steps.push_back(Step{delay, std::move(data), false});
  };
  if (name == "mixed") {
    // Covers the ways a line can end or fail to: CRLF, a bare LF, an empty line, a CR in the
    // middle of a line, a line of 9000 characters, and text with no newline before the stream
    // closes.
    add("one\r\n");
    add("two\n", 20);
    add("\n", 20);
    add("carriage\rinside\r\n");
    add(std::string(9000, 'x') + "\n", 20);
    add("last without end", 20);
  } else if (name == "invalid_utf8") {
    add("before\n");
    // The bytes FF and FE occur nowhere in valid UTF-8. The good lines around them show whether a
    // reader recovers.
    add("bad \xff\xfe byte\n", 10);
    add("after\n", 10);
  } else if (name == "cut") {
    add("first\n");
    add("half a li", 10);
    // Pushed directly because `add` cannot set `drop`. The client is left with "half a li" and no
    // proper end of stream.
    s->steps.push_back(Step{10, {}, true});
  } else if (name == "slow_first") {
    add("late\n", static_cast<int>(size_param(req, "delay_ms", 300)));
    add("second\n");
  } else if (name == "numbered") {
    std::size_t lines = size_param(req, "lines", 10);
    int delay = static_cast<int>(size_param(req, "delay_ms", 0));
    // The first line goes out at once, so 10 lines with a delay of 20 ms take at least 9 * 20 =
    // 180 ms.
    for (std::size_t i = 0; i < lines; ++i) add(std::to_string(i) + "\n", i > 0 ? delay : 0);
  } else if (name == "timed") {
    std::size_t lines = size_param(req, "lines", 10);
    int delay = static_cast<int>(size_param(req, "delay_ms", 1));
    // The steps hold no text: the provider makes each line from the clock at the moment it writes.
    for (std::size_t i = 0; i < lines; ++i) add({}, i > 0 ? delay : 0);
    s->timed = true;
  } else if (name == "bulk") {
    s->bulk_left = size_param(req, "bytes", 1u << 20);
    // At least 1, because the provider writes n - 1 filler bytes for each line; with 0 that would
    // wrap around and `bulk_left` would never shrink.
    s->line_bytes = std::max<std::size_t>(1, size_param(req, "line_bytes", 100));
  } else if (name == "endless") {
    s->endless = true;
  } else if (name == "answer") {
    // The records a quick question's answer streams: the session, one reply chunk, the
    // end. A message holding "[slow]" starts 1500 ms late.
    static std::atomic<int> asked{0};
    // The counter is static, so the numbering runs on across all FakeChat objects in the process.
    // It is atomic because handlers may run on several threads without sharing a lock here.
    std::string id = "ask-" + std::to_string(++asked);
    std::string message = message_of(req.body);
    json::Value chunk = json::Object{{"session_id", id},
                                     {"chunk_type", "response"},
                                     {"message_chunk", "Answer to: " + message}};
    json::Value end =
        json::Object{{"session_id", id}, {"chunk_type", "reply_end"}, {"message_chunk", ""}};
    // Only this opening record uses "_id"; the two after it carry the same id as "session_id". The
    // delay sits here, so the whole reply starts late.
    add(json::to_compact(json::Object{{"_id", id}}) + "\n",
        message.find("[slow]") != std::string::npos ? 1500 : 0);
    add(json::to_compact(chunk) + "\n");
    add(json::to_compact(end) + "\n");
  } else {
    // For session "s1" and the message "hi" the lines are {"session_id":"s1"}, "reply to: hi" and
    // "done": one JSON record followed by plain text.
    add(R"({"session_id":")" + session + "\"}\n");
    add("reply to: " + message_of(req.body) + "\n");
    add("done\n");
  }
  return s;
}

// The answer of a chat-shaped reply: markdown with a table, TeX, code and a diagram.
constexpr std::string_view kChatAnswer[] = {
    "## Result",
    "",
    "Here is **bold**, *italic* and `code`, with a [link](https://example.com).",
    "",
    "| name | value |",
    "|------|-------|",
    "| alpha | 1 |",
    "| beta | 2 |",
    "",
    "Inline \\(a^2 + b^2 = c^2\\) and display:",
    "",
    "$$\\int_0^1 x^2 \\, dx = \\frac{1}{3}$$",
    "",
    "```python",
    "def square(x):",
    "    return x * x",
    "```",
    "",
    "```mermaid",
    "graph TD",
    "  A[Ask] --> B[Answer]",
    "```",
    "",
    "- [x] done",
    "- [ ] to do",
};

// Gives the text quoted and escaped, ready to be spliced into the hand-built JSON below; a quote
// or newline in a message would otherwise break the record.
std::string text_json(const std::string& text) { return json::to_compact(json::Value(text)); }

// A reply shaped as the chat server sends it: the opening record (the stored user
// message: an object for a new session, a list for a further message), the steps and
// the answer as chunks, then "reply_end". The message steers it: "stall" stops after
// the first answer chunk until the client goes; "broken" drops the connection there;
// "lines:<n>" answers <n> numbered lines in paragraphs of ten instead of the markdown;
// "delay:<ms>" waits between chunks (default 5).
std::shared_ptr<Stream> chat_script(const httplib::Request& req, const std::string& session,
                                    const std::string& message_id, bool created) {
  auto s = std::make_shared<Stream>();
  std::string message = message_of(req.body);
  // Finds the key anywhere in the message, so "lines:30 delay:0" sets both. The fallback is for a
  // missing key only; a key without digits after it gives 0.
  auto number_after = [&](std::string_view key, std::size_t fallback) {
    std::size_t at = message.find(key);
    if (at == std::string::npos) return fallback;
    const char* digits = message.c_str() + at + key.size();
    return static_cast<std::size_t>(std::strtoull(digits, nullptr, 10));
  };
  int delay = static_cast<int>(number_after("delay:", 5));
  // Built once, since the reply to a new session carries this record twice, as "_source" and as
  // "payload".
  std::string user = R"({"id":)" + text_json(message_id) + R"(,"session_id":)" +
                     text_json(session) + R"(,"type":"user","message":)" + text_json(message) +
                     "}";
  if (created) {
    s->steps.push_back({0, R"({"_id":)" + text_json(session) +
                               R"(,"result":"created","_source":)" + user + R"(,"payload":)" +
                               user + "}\n"});
  } else {
    s->steps.push_back(
        {0, R"([{"_id":)" + text_json(message_id) + R"(,"_source":)" + user + "}]\n"});
  }
  // `type` is inserted unescaped, so it has to be a plain word as in the calls below; `text` may
  // hold anything.
  auto chunk = [&](std::string_view type, const std::string& text) {
    s->steps.push_back({delay, R"({"reply_to_message":)" + text_json(message_id) +
                                   R"(,"session_id":)" + text_json(session) +
                                   R"(,"chunk_type":")" + std::string(type) +
                                   R"(","message_chunk":)" + text_json(text) + "}\n"});
  };
  // Sent before the message is tested for its steering words, so stalled and broken replies also
  // begin with a thinking step.
  chunk("think", "Reading the question.");
  // A plain substring test, so "install" stalls as well. A message holding both words stalls,
  // because this test comes first.
  if (message.find("stall") != std::string::npos) {
    chunk("response", "Working on it");
    // Waits up to 600000 ms, which is ten minutes, and then drops. Stopping the server cuts the
    // wait short.
    s->steps.push_back({10 * 60 * 1000, {}, true});
    return s;
  }
  if (message.find("broken") != std::string::npos) {
    chunk("response", "Half an ans");
    s->steps.push_back({delay, {}, true});
    return s;
  }
  // "lines:0" counts as not asked for and gets the markdown answer.
  if (std::size_t lines = number_after("lines:", 0); lines > 0) {
    for (std::size_t i = 0; i < lines; ++i) {
      // Paragraphs of ten lines, as a long answer has.
      std::string line = "L" + std::to_string(i) + " line of the answer\n";
      // The extra newline makes the blank line between paragraphs: with 25 lines it follows L9 and
      // L19.
      chunk("response", (i + 1) % 10 == 0 ? line + "\n" : line);
    }
  } else {
    // The array holds its lines without endings, so each chunk gets its newline back here.
    for (std::string_view line : kChatAnswer) chunk("response", std::string(line) + "\n");
  }
  chunk("reply_end", "");
  return s;
}

// These names answer with a bare HTTP status instead of a stream, so `stream` tests for them
// before it builds a script.
bool is_status_script(const std::string& name) {
  return name == "429" || name == "404" || name == "500";
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for the negative values that a plain
  // char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string utc_now() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  // gmtime_r fills the caller's struct, whereas gmtime may share one static result between the
  // server's threads.
  gmtime_r(&now, &parts);
  char text[32];
  // Writes 20 characters and the terminator, which fits the 32 bytes.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

// One lock covers all three updates, so the same index in targets_ and bodies_ belongs to the same
// request even when requests overlap. The headers are replaced, not collected.
void FakeChat::record(const std::string& method, const std::string& target, const std::string& body,
                      const std::map<std::string, std::string>& headers) {
  std::lock_guard lock(mu_);
  targets_.push_back(method + " " + target);
  bodies_.push_back(body);
  last_headers_ = headers;
}

std::vector<std::string> FakeChat::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

std::vector<std::string> FakeChat::bodies() const {
  std::lock_guard lock(mu_);
  return bodies_;
}

std::map<std::string, std::string> FakeChat::last_headers() const {
  std::lock_guard lock(mu_);
  return last_headers_;
}

void FakeChat::serve(FakeServer& server) {
  // The stream callbacks wait through this pointer, so `server` has to outlive the replies.
  server_ = &server;
  auto seen = [this](const httplib::Request& req) {
    std::map<std::string, std::string> headers;
    // Lower-case keys let tests look a header up without knowing how the client spelled it. For a
    // repeated header the last value visited stays.
    for (const auto& [name, value] : req.headers) headers.insert_or_assign(lower(name), value);
    record(req.method, req.target, req.body, headers);
  };

  // A streamed reply for `session` (or assistant), by its script.
  auto stream = [this](const httplib::Request& req, httplib::Response& res, const std::string& id) {
    // Without the parameter the id itself can name a script: a post to /chat/cut/_chat plays
    // "cut".
    std::string name = req.has_param("script") ? req.get_param_value("script") : id;
    // An explicit script wins over the chat-shaped reply, and assistant questions keep using
    // `script` in either case.
    if (!req.has_param("script") && chat_replies_ && req.path.find("/assistant/") != 0) {
      bool created = req.path == "/chat/_create";
      std::string message_id;
      {
        std::lock_guard lock(mu_);
        // The counter is shared by all sessions: after "s1-m1" the next message in s2 is "s2-m2".
        message_id = id + "-m" + std::to_string(++next_message_);
      }
      std::shared_ptr<Stream> s = chat_script(req, id, message_id, created);
      res.set_chunked_content_provider(
          "text/event-stream", [this, s](std::size_t, httplib::DataSink& sink) {
            if (s->next == s->steps.size()) {
              sink.done();
              return true;
            }
            // `next` moves on before the wait and the write. The reference stays valid because the
            // steps no longer change once playing has begun.
            const Step& step = s->steps[s->next++];
            // Returning false makes the library abandon the reply, so a stopping server is not
            // held up by a scripted delay.
            if (step.delay_ms > 0 && !server_->wait_or_stop(step.delay_ms)) return false;
            if (step.drop) return false;
            return sink.write(step.data.data(), step.data.size());
          });
      return;
    }
    if (is_status_script(name)) {
      // The name is known to be one of three numbers, so atoi has nothing to reject. A 429 goes
      // out without a body.
      res.status = std::atoi(name.c_str());
      if (name == "404") res.set_content(std::string(kNotFound), "application/json");
      if (name == "500") res.set_content(std::string(kServerError), "application/json");
      return;
    }
    std::shared_ptr<Stream> s = script(name, req, id);
    // An event-stream type: the server library would compress other text, holding lines back.
    res.set_chunked_content_provider(
        "text/event-stream", [this, s](std::size_t, httplib::DataSink& sink) {
          if (s->endless) {
            // Built on the first use and then shared by all endless replies, so no 64 KiB string
            // is made for each write.
            static const std::string kPiece(64 * 1024, 'e');
            if (!sink.write(kPiece.data(), kPiece.size())) return false;
            // The short pause is where a server stop gets noticed; a client that has gone away
            // shows up as a failed write above.
            return server_->wait_or_stop(1);
          }
          if (s->bulk_left > 0) {
            std::string out;
            // Packs whole lines into blocks of about 64 KiB to save calls. A block may pass that
            // size by part of its last line.
            while (s->bulk_left > 0 && out.size() < 64 * 1024) {
              // The last line shrinks to what is left: 250 bytes in lines of 100 give lines of
              // 100, 100 and 50, newlines included.
              std::size_t n = std::min(s->bulk_left, s->line_bytes);
              out.append(n - 1, 'b');
              out += '\n';
              s->bulk_left -= n;
            }
            if (!sink.write(out.data(), out.size())) return false;
            if (s->bulk_left == 0) sink.done();
            return true;
          }
          if (s->next == s->steps.size()) {
            sink.done();
            return true;
          }
          const Step& step = s->steps[s->next++];
          if (step.delay_ms > 0 && !server_->wait_or_stop(step.delay_ms)) return false;
          if (step.drop) return false;
          // The clock is read after the wait and right before the write, so a reader on the same
          // machine can subtract the value from its own steady clock to get the delivery delay.
          if (s->timed) {
            std::string line =
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "\n";
            return sink.write(line.data(), line.size());
          }
          return sink.write(step.data.data(), step.data.size());
        });
  };

  // `seen` and `stream` are captured by copy because they are locals of serve, which has returned
  // by the time a request arrives.
  server.routes([this, seen, stream](httplib::Server& s) {
    s.Post("/chat/_create",
           [this, seen, stream](const httplib::Request& req, httplib::Response& res) {
             seen(req);
             std::string id;
             {
               // The block ends the lock before `stream` runs, since `stream` may take mu_ itself
               // to number a message.
               std::lock_guard lock(mu_);
               id = "s" + std::to_string(++next_id_);
               std::string message = message_of(req.body);
               // The title is the first 40 bytes of the message. The context is kept as JSON text,
               // hence "null" as its start value.
               sessions_[id] = Session{message.substr(0, 40), "null", utc_now(), {message}};
               order_.push_back(id);
             }
             stream(req, res, id);
           });
    s.Post(R"(/chat/(.+)/_chat)",
           [this, seen, stream](const httplib::Request& req, httplib::Response& res) {
             seen(req);
             std::string id = req.matches[1];
             {
               std::lock_guard lock(mu_);
               // An unknown session stores nothing but still gets its streamed reply, which is
               // what lets a test use a script name as the id.
               if (auto it = sessions_.find(id); it != sessions_.end()) {
                 it->second.messages.push_back(message_of(req.body));
               }
             }
             stream(req, res, id);
           });
    s.Post(R"(/assistant/(.+)/_ask)",
           [seen, stream](const httplib::Request& req, httplib::Response& res) {
             seen(req);
             // No session is created or looked up; the assistant id only serves as the default
             // script name.
             stream(req, res, req.matches[1]);
           });
    s.Post(R"(/chat/(.+)/(_open|_close|_cancel))",
           [seen](const httplib::Request& req, httplib::Response& res) {
             seen(req);
             // The second match is "_open", "_close" or "_cancel", and substr(1) drops the
             // underscore. The session is echoed without a check that it exists.
             json::Object reply{{"acknowledged", true},
                                {"action", std::string(req.matches[2]).substr(1)},
                                {"session", std::string(req.matches[1])}};
             res.set_content(json::to_compact(reply), "application/json");
           });
    s.Get(R"(/chat/_history)", [this, seen](const httplib::Request& req, httplib::Response& res) {
      seen(req);
      std::string query = req.get_param_value("query");
      json::Array list;
      // Held until the reply is built, because `session` below refers into the map.
      std::lock_guard lock(mu_);
      // Newest first by creation; a further message does not move a session up.
      for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
        const Session& session = sessions_.at(*it);
        // A case-sensitive substring match on the title alone. An empty or absent query keeps all
        // the sessions.
        if (!query.empty() && session.title.find(query) == std::string::npos) continue;
        if (search_shaped_history_) {
          list.push_back(json::Object{
              {"_id", *it},
              {"_source", json::Object{{"id", *it}, {"title", session.title}, {"created", session.created}}}});
        } else {
          list.push_back(json::Object{{"id", *it}, {"title", session.title}});
        }
      }
      if (search_shaped_history_) {
        // Counted after filtering and before the move below empties the list.
        auto total = static_cast<std::uint64_t>(list.size());
        json::Object hits{{"total", json::Object{{"value", json::Value(total)}}}, {"hits", std::move(list)}};
        res.set_content(json::to_compact(json::Object{{"hits", std::move(hits)}}), "application/json");
        return;
      }
      res.set_content(json::to_compact(json::Object{{"sessions", std::move(list)}}),
                      "application/json");
    });
    s.Get(R"(/chat/(.+)/_history)",
          [this, seen](const httplib::Request& req, httplib::Response& res) {
            seen(req);
            std::string id = req.matches[1];
            std::lock_guard lock(mu_);
            auto it = sessions_.find(id);
            if (it == sessions_.end()) {
              res.status = 404;
              res.set_content(std::string(kNotFound), "application/json");
              return;
            }
            json::Array messages;
            for (const std::string& m : it->second.messages) messages.emplace_back(m);
            // "from" and "size" are echoed as the strings received and do not cut the list, so a
            // test can see what the client asked for.
            res.set_content(json::to_compact(json::Object{{"session", id},
                                                          {"from", req.get_param_value("from")},
                                                          {"size", req.get_param_value("size")},
                                                          {"messages", std::move(messages)}}),
                            "application/json");
          });
    s.Put(R"(/chat/(.+))", [this, seen](const httplib::Request& req, httplib::Response& res) {
      seen(req);
      std::string id = req.matches[1];
      auto body = json::parse(req.body);
      std::lock_guard lock(mu_);
      auto it = sessions_.find(id);
      if (it == sessions_.end() || !body || !body->is_object()) {
        // An unknown session takes precedence: with a bad body as well, the answer is still 404.
        res.status = it == sessions_.end() ? 404 : 400;
        return;
      }
      // A title that is not a string is ignored and the reply still says "updated". A field left
      // out of the body keeps its old value.
      if (const json::Value* title = body->find("title"); title && title->is_string()) {
        it->second.title = title->as_string();
      }
      if (const json::Value* context = body->find("context")) {
        // Any JSON type is accepted, null included, and stored in compact form.
        it->second.context = json::to_compact(*context);
      }
      res.set_content(R"({"result":"updated"})", "application/json");
    });
    s.Delete(R"(/chat/(.+))", [this, seen](const httplib::Request& req, httplib::Response& res) {
      seen(req);
      std::string id = req.matches[1];
      std::lock_guard lock(mu_);
      if (sessions_.erase(id) == 0) {
        res.status = 404;
        res.set_content(std::string(kNotFound), "application/json");
        return;
      }
      // Keeps the order list in step with the map; an id left behind would make at() throw in the
      // history route.
      std::erase(order_, id);
      res.set_content(json::to_compact(json::Object{{"deleted", id}}), "application/json");
    });
  });
}

}  // namespace vimo::testing
