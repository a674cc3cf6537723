// The chat side of the fake server: sessions kept in memory, streamed replies and quick
// questions, with scripted replies for the ways a stream can go wrong.
//
// Endpoints (added to a FakeServer before it starts):
//   POST   /chat/_create               a new session "s<n>"; streams the reply
//   POST   /chat/<id>/_chat            a further message into session <id>; streams the reply
//   POST   /assistant/<id>/_ask        a quick question; streams the reply
//   POST   /chat/<id>/_open|_close|_cancel
//                                      {"acknowledged":true,"action":"open"|...,"session":<id>}
//   DELETE /chat/<id>                  {"deleted":<id>}, or 404 for an unknown session
//   PUT    /chat/<id>                  merges "title" and "context" of the JSON body; 404 when
//                                      unknown
//   GET    /chat/<id>/_history         {"session":<id>,"from","size","messages":[...]}
//   GET    /chat/_history              {"sessions":[{"id","title"}...]}, newest first, filtered
//                                      by `query` (a substring of the title); with
//                                      `search_shaped_history`, a search reply as a real
//                                      server sends it: {"hits":{"total":{"value"},"hits":
//                                      [{"_id","_source":{"id","title","created"}}...]}}
// The <id> is the path segment percent-decoded (it may hold "/", "?" or "#"); `targets`
// keeps the raw request targets so tests can check how ids were written.
//
// A streamed reply follows a script, named by the query parameter `script`, else by the
// <id> of the path when it names one, else "default":
//   default       {"session_id":<id>} then "reply to: <message>" then "done"
//   mixed         lines with pauses, CR LF and LF ends, an empty line, a line of 9000 bytes
//                 and a last line without a line end
//   invalid_utf8  "before", a line with a byte that is not UTF-8, "after"
//   cut           "first" then half a line, then the connection drops
//   slow_first    waits `delay_ms` (default 300) before the first line
//   numbered      `lines` (default 10) lines "<i>", `delay_ms` apart (default 0)
//   timed         `lines` lines `delay_ms` apart (default 1), each the steady clock's
//                 nanoseconds at the moment it is written
//   bulk          `bytes` (default 1 MiB) of lines of `line_bytes` (default 100) bytes,
//                 in writes of 64 KiB
//   endless       one line that never ends, until the client goes or the server stops
//   answer        a quick question's records: {"_id"}, a "response" chunk "Answer to:
//                 <message>", "reply_end"; all 1500 ms late when the message holds "[slow]"
//   429, 404, 500 that status; 404 and 500 with a server error object as body
// With `set_chat_replies`, chat replies without a `script` parameter are shaped as the
// chat server sends them (opening record, step and answer chunks, "reply_end"); see
// chat_script in the source for how the message steers them.
//
// Handlers run on the server's worker threads; every member may be called from any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fake_server/fake_server.h"

namespace vimo::testing {

class FakeChat {
 public:
  // Adds the endpoints to `server`. REQUIRES: before the server starts; the fake outlives
  // the server's run.
  void serve(FakeServer& server);

  // Answers the session list as a search reply (see above). REQUIRES: before the server
  // starts.
  void set_search_shaped_history(bool on) { search_shaped_history_ = on; }

  // The raw targets of the requests answered, in arrival order ("POST /chat/a%2Fb/_chat?x=1").
  std::vector<std::string> targets() const;
  // The bodies of the requests answered, in arrival order.
  std::vector<std::string> bodies() const;
  // The headers (names in lower case) of the last request answered.
  std::map<std::string, std::string> last_headers() const;
  // REQUIRES: before the server starts.
  void set_chat_replies(bool on) { chat_replies_ = on; }

 private:
  struct Session {
    std::string title;
    std::string context = "null";  // JSON text
    std::string created;           // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::vector<std::string> messages;
  };
  void record(const std::string& method, const std::string& target, const std::string& body,
              const std::map<std::string, std::string>& headers);

  mutable std::mutex mu_;
  int next_id_ = 0;
  int next_message_ = 0;
  bool chat_replies_ = false;
  std::map<std::string, Session> sessions_;
  std::vector<std::string> order_;  // session ids, oldest first
  std::vector<std::string> targets_;
  std::vector<std::string> bodies_;
  std::map<std::string, std::string> last_headers_;
  FakeServer* server_ = nullptr;
  bool search_shaped_history_ = false;
};

}  // namespace vimo::testing
