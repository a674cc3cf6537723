// The assistant side of the fake server: assistants, attachments and the audio services.
//
// Endpoints (added to a FakeServer before it starts):
//   POST   /assistant/_search          {"hits": {"hits": [{"_id", "_source"}, ...]}}, every
//                                      assistant in the order added
//   GET    /assistant/<id>             {"_id", "found": true, "_source": record}, or 404 with
//                                      {"_id", "found": false}
//   POST   /attachment/_upload         checks the multipart form (multipart/form-data with a
//                                      boundary; every part named "files" with a file name)
//                                      and stores each file: {"acknowledged": true,
//                                      "attachments": [new ids]}; a malformed form: 400 JSON
//   POST   /attachment/_search         {"hits": {"hits": [{"_id", "_source": {"name", "size"}}]}}
//                                      for the stored ids among {"attachments": [...]}
//   DELETE /attachment/<id>            {"_id", "result": "deleted"}, or 404 JSON
//   POST   /services/audio/transcription
//                                      {"task_id": "task-<n>"}; the task finishes after
//                                      `polls_until_done` polls
//   GET    /services/audio/task/<id>   {"task_id", "results": []} until then, then
//                                      {"task_id", "results": [{"transcription": ...}]}; 404 JSON
//                                      for an unknown task
//   POST   /services/audio/synthesize  `audio` in chunks of `audio_chunk` bytes (audio/mpeg); with
//                                      `break_audio_after` set, the connection drops after that
//                                      many bytes
// Failures (429, 404 or 500 with a JSON body) come from FakeServer::fail_path. Ids in paths
// are the percent-decoded segment; `targets` keeps the raw request targets so tests can check
// how ids were written into a path.
//
// Any thread; the records and switches may be changed while the server runs.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_server/fake_server.h"

namespace vimo::testing {

struct UploadedFile {
  std::string id;
  std::string name;      // the form part's name
  std::string filename;  // as the part's header gave it
  std::string content;
};

struct UploadRecord {
  std::string content_type;       // of the request
  std::string transfer_encoding;  // "chunked" for a streamed body
  std::string token;              // X-API-TOKEN, "" without
  std::vector<UploadedFile> files;
};

class FakeAssistant {
 public:
  // Adds the endpoints to `server`. REQUIRES: before the server starts; this outlives the
  // server's run.
  void serve(FakeServer& server);

  void put_assistant(const std::string& id, std::string record_json);
  void remove_assistant(const std::string& id);

  // Switches.
  void set_polls_until_done(int polls);
  void set_audio(std::string audio, std::size_t chunk, std::optional<std::size_t> break_after = {});

  std::vector<std::string> targets() const;
  std::vector<UploadRecord> uploads() const;
  // How many polls the task `task_id` has had.
  int polls(const std::string& task_id) const;
  // The bodies the audio services received, in order.
  std::vector<std::string> transcription_bodies() const;
  std::vector<std::string> synthesis_bodies() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> assistant_order_;
  std::map<std::string, std::string> assistants_;
  std::map<std::string, UploadedFile> files_;
  std::vector<UploadRecord> uploads_;
  int next_file_ = 0;
  int next_task_ = 0;
  std::map<std::string, int> polls_;
  int polls_until_done_ = 1;
  std::string audio_ = "ID3-fake-audio";
  std::size_t audio_chunk_ = 4;
  std::optional<std::size_t> break_audio_after_;
  std::vector<std::string> targets_;
  std::vector<std::string> transcription_bodies_;
  std::vector<std::string> synthesis_bodies_;
};

}  // namespace vimo::testing
