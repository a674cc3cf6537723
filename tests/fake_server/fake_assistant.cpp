/*
 * Stands in for the assistant, attachment and audio services, answering from in-memory maps that
 * tests fill and inspect. The route handlers run on the HTTP server's threads, so they share mu_
 * with the setters and getters, and each notes the raw target first, which keeps refused requests
 * visible in targets(). Uploads fill files_, which the attachment search reads and the delete
 * route shrinks. A transcription request opens a counter in polls_ that the task route advances
 * until the result is due. Synthesis copies its settings under the lock and streams without it.
 */
#include "tests/fake_server/fake_assistant.h"

#include <httplib.h>

#include <string_view>

#include "lib/json/reader.h"
#include "lib/json/writer.h"

namespace vimo::testing {
namespace {

// Turns "a%2Fb" into "a/b". A '%' without two hex digits after it is copied unchanged, so "50%"
// stays "50%", and '+' is not turned into a space.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Both characters were checked as hex digits, so stoi cannot throw. Values above 7F become
      // raw bytes, which lets a multi-byte UTF-8 character come together one escape at a time.
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The raw segment after `prefix` in the request target, up to the query; nothing when the
// rest holds another "/".
std::optional<std::string> segment_after(const httplib::Request& req, std::string_view prefix) {
  std::string_view target = req.target;
  // Without a '?', find gives npos and substr keeps the whole target.
  target = target.substr(0, target.find('?'));
  if (!target.starts_with(prefix)) return std::nullopt;
  target.remove_prefix(prefix.size());
  // The slash check comes before decoding, so "/assistant/a%2Fb" yields the id "a/b" while
  // "/assistant/a/b" yields nothing. Decoding first would make the two look alike.
  if (target.empty() || target.find('/') != std::string_view::npos) return std::nullopt;
  return percent_decoded(target);
}

void json_reply(httplib::Response& res, int status, const json::Value& body) {
  res.status = status;
  res.set_content(json::to_compact(body), "application/json");
}

void not_found(httplib::Response& res, std::string_view what) {
  json_reply(res, 404,
             json::Object{{"error", json::Object{{"reason", std::string(what)}}},
                          {"status", json::Value(std::uint64_t{404})}});
}

}  // namespace

void FakeAssistant::serve(FakeServer& server) {
  server.routes([this](httplib::Server& s) {
    s.Post("/assistant/_search", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      targets_.push_back(req.target);
      json::Array hits;
      for (const auto& id : assistant_order_) {
        // at() cannot throw here: put_assistant and remove_assistant change the order list and the
        // map together under mu_.
        auto record = json::parse(assistants_.at(id));
        hits.push_back(json::Object{{"_id", id}, {"_source", std::move(*record)}});
      }
      json_reply(res, 200, json::Object{{"hits", json::Object{{"hits", std::move(hits)}}}});
    });
    s.Get(R"(/assistant/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      targets_.push_back(req.target);
      std::optional<std::string> id = segment_after(req, "/assistant/");
      // A malformed path and an unknown id both end up as end(), so they share the 404 below; the
      // malformed one reports an empty "_id".
      auto it = id ? assistants_.find(*id) : assistants_.end();
      if (it == assistants_.end()) {
        json_reply(res, 404, json::Object{{"_id", id.value_or("")}, {"found", false}});
        return;
      }
      json_reply(
          res, 200,
          json::Object{{"_id", *id}, {"found", true}, {"_source", *json::parse(it->second)}});
    });

    s.Post("/attachment/_upload", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      targets_.push_back(req.target);
      UploadRecord upload{req.get_header_value("Content-Type"),
                          req.get_header_value("Transfer-Encoding"),
                          req.get_header_value("X-API-TOKEN"),
                          {}};
      // A form without parts leaves this as the header alone decided.
      bool multipart = upload.content_type.starts_with("multipart/form-data; boundary=");
      json::Array ids;
      for (const auto& [name, file] : req.files) {
        // One wrong part makes the reply a 400, but the loop goes on, so the record in uploads()
        // shows all the parts that came.
        if (name != "files" || file.filename.empty()) multipart = false;
        // The first id is "att-1". The counter only grows, so a deleted id is not given out again.
        UploadedFile stored{"att-" + std::to_string(++next_file_), file.name, file.filename,
                            file.content};
        ids.emplace_back(stored.id);
        // Copied here before the move below empties `stored`. The upload record has its own copy,
        // so deleting the attachment later does not change uploads().
        files_[stored.id] = stored;
        upload.files.push_back(std::move(stored));
      }
      // Recorded before the form is judged, so tests can inspect refused uploads too.
      uploads_.push_back(std::move(upload));
      if (!multipart) {
        json_reply(res, 400,
                   json::Object{{"error", json::Object{{"reason", "not a form of files"}}},
                                {"status", json::Value(std::uint64_t{400})}});
        return;
      }
      json_reply(res, 200, json::Object{{"acknowledged", true}, {"attachments", std::move(ids)}});
    });
    s.Post("/attachment/_search", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      targets_.push_back(req.target);
      auto body = json::parse(req.body);
      // `wanted` points into `body`, which therefore has to live until the loop below is done.
      const json::Value* wanted = body ? body->find("attachments") : nullptr;
      if (wanted == nullptr || !wanted->is_array()) {
        json_reply(res, 400, json::Object{{"error", "expected {\"attachments\": [...]}"}});
        return;
      }
      json::Array hits;
      for (const json::Value& id : wanted->as_array()) {
        // Ids that are not strings or not stored are left out without an error. Hits follow the
        // order of the request, and an id listed twice gives two hits.
        if (!id.is_string()) continue;
        auto it = files_.find(id.as_string());
        if (it == files_.end()) continue;
        hits.push_back(
            json::Object{{"_id", it->first},
                         {"_source", json::Object{{"name", it->second.filename},
                                                  {"size", json::Value(static_cast<std::uint64_t>(
                                                               it->second.content.size()))}}}});
      }
      json_reply(res, 200, json::Object{{"hits", json::Object{{"hits", std::move(hits)}}}});
    });
    s.Delete(R"(/attachment/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      targets_.push_back(req.target);
      std::optional<std::string> id = segment_after(req, "/attachment/");
      // erase doubles as the existence test, so a second delete of the same id gets the 404.
      if (!id || files_.erase(*id) == 0) return not_found(res, "no such attachment");
      json_reply(res, 200, json::Object{{"_id", *id}, {"result", "deleted"}});
    });

    s.Post("/services/audio/transcription",
           [this](const httplib::Request& req, httplib::Response& res) {
             std::lock_guard lock(mu_);
             targets_.push_back(req.target);
             transcription_bodies_.push_back(req.body);
             std::string task = "task-" + std::to_string(++next_task_);
             // The entry is what makes the task known to the task route; without it a poll gets a
             // 404.
             polls_[task] = 0;
             json_reply(res, 200, json::Object{{"task_id", task}});
           });
    s.Get(R"(/services/audio/task/.*)", [this](const httplib::Request& req,
                                               httplib::Response& res) {
      std::lock_guard lock(mu_);
      targets_.push_back(req.target);
      std::optional<std::string> task = segment_after(req, "/services/audio/task/");
      auto it = task ? polls_.find(*task) : polls_.end();
      if (it == polls_.end()) return not_found(res, "no such task");
      json::Array results;
      // Counts this poll before comparing. With 3 polls until done, polls 1 and 2 return empty
      // results and the third and later ones the transcript; 0 acts like 1.
      if (++it->second >= polls_until_done_) {
        results.push_back(json::Object{
            {"transcription",
             json::Object{{"transcripts", json::Array{json::Object{{"text", "hello world"}}}}}}});
      }
      json_reply(res, 200, json::Object{{"task_id", *task}, {"results", std::move(results)}});
    });
    s.Post("/services/audio/synthesize",
           [this](const httplib::Request& req, httplib::Response& res) {
             std::string audio;
             std::size_t chunk = 1;
             std::optional<std::size_t> break_after;
             {
               // The lock covers only these copies. The provider below runs after the handler has
               // returned, and a later set_audio affects only later requests.
               std::lock_guard lock(mu_);
               targets_.push_back(req.target);
               synthesis_bodies_.push_back(req.body);
               audio = audio_;
               // A chunk of 0 would never advance `sent`, and the stream would not end.
               chunk = std::max<std::size_t>(audio_chunk_, 1);
               break_after = break_audio_after_;
             }
             res.set_chunked_content_provider(
                 "audio/mpeg", [audio, chunk, break_after, sent = std::size_t{0}](
                                   std::size_t, httplib::DataSink& sink) mutable {
                   // Tested before the normal end, so a break at exactly the audio's length still
                   // drops the connection. A break beyond the length has no effect.
                   if (break_after && sent >= *break_after) return false;  // drops the connection
                   if (sent >= audio.size()) {
                     sink.done();
                     return true;
                   }
                   std::size_t n = std::min(chunk, audio.size() - sent);
                   // Trims the last piece to the break point: 14 bytes in chunks of 4 with a break
                   // after 6 are sent as 4, then 2, then the drop.
                   if (break_after) n = std::min(n, *break_after - sent);
                   bool ok = sink.write(audio.data() + sent, n);
                   sent += n;
                   return ok;
                 });
           });
  });
}

void FakeAssistant::put_assistant(const std::string& id, std::string record_json) {
  std::lock_guard lock(mu_);
  // Replacing a record keeps its place in the search results; adding one again after removal puts
  // it last.
  if (!assistants_.contains(id)) assistant_order_.push_back(id);
  assistants_[id] = std::move(record_json);
}

void FakeAssistant::remove_assistant(const std::string& id) {
  std::lock_guard lock(mu_);
  assistants_.erase(id);
  std::erase(assistant_order_, id);
}

void FakeAssistant::set_polls_until_done(int polls) {
  std::lock_guard lock(mu_);
  // Read at each poll, so the new value also applies to tasks already started.
  polls_until_done_ = polls;
}

void FakeAssistant::set_audio(std::string audio, std::size_t chunk,
                              std::optional<std::size_t> break_after) {
  std::lock_guard lock(mu_);
  audio_ = std::move(audio);
  audio_chunk_ = chunk;
  // Leaving out `break_after` clears a break set earlier.
  break_audio_after_ = break_after;
}

std::vector<std::string> FakeAssistant::targets() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, since handlers may append while the test reads.
  return targets_;
}

std::vector<UploadRecord> FakeAssistant::uploads() const {
  std::lock_guard lock(mu_);
  return uploads_;
}

int FakeAssistant::polls(const std::string& task_id) const {
  std::lock_guard lock(mu_);
  auto it = polls_.find(task_id);
  // 0 means either an unknown task or one not polled yet.
  return it == polls_.end() ? 0 : it->second;
}

std::vector<std::string> FakeAssistant::transcription_bodies() const {
  std::lock_guard lock(mu_);
  return transcription_bodies_;
}

std::vector<std::string> FakeAssistant::synthesis_bodies() const {
  std::lock_guard lock(mu_);
  return synthesis_bodies_;
}

}  // namespace vimo::testing
