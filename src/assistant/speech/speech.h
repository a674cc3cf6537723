// Speech: `transcription` hands a recording to a server's audio service and polls the task
// it starts until the server reports results; `synthesize` asks a server to read a text
// aloud and forwards the audio to the interface piece by piece, as events named by the
// caller, as it arrives (never held whole).
//
// The core neither makes nor reads audio: the recording goes out as the interface sent it,
// the audio comes back as raw bytes. Nothing of either, nor of a transcript, is logged.
// A task id goes into the poll's path as one percent-encoded segment. Only 2xx replies
// count as answers.
//
// Every function may run on any task at once. Coroutines resume on the caller's executor;
// a cancelled transcription ends at its next request or pause, a cancelled synthesis
// aborts its transfer.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "lib/json/value.h"
#include "src/dispatch/command_table.h"
#include "src/ports/event_sink.h"
#include "src/server/http_client.h"

namespace vimo::assistant {

using runtime::Task;

struct SpeechServices {
  using Clock = std::chrono::steady_clock;
  server::HttpClient& http;
  EventSink& events;
  // The clock of the transcription's time limit, the pause after each poll without
  // results and the limit itself (tests bring a clock of their own and a short pause).
  std::function<Clock::time_point()> now = &Clock::now;
  std::chrono::milliseconds poll_pause{200};
  std::chrono::milliseconds time_limit{30'000};
};

// A transcription task's state as the server reports it; `results` is empty while it
// runs. The entries are the server's, passed through.
struct TranscriptionResponse {
  std::string task_id;
  std::vector<json::Value> results;
};

// Starts the task (POST "/services/audio/transcription" with `audio_content` as the body),
// then polls "/services/audio/task/<id>" until `results` is not empty, pausing after each
// empty poll, and gives up once the time limit has passed after an empty poll. Fails with
// the text the interface shows.
Task<std::expected<TranscriptionResponse, std::string>> transcription(SpeechServices s,
                                                                      std::string server_id,
                                                                      std::string audio_content);

// POSTs {"voice", "content"} to "/services/audio/synthesize" and emits every piece of a 2xx
// reply's body on `client_id` as an array of byte values, in order, before reading the
// next. Ends with null after the body; fails with a JSON error: the request error's JSON
// form (no reply, a status outside 2xx, or a body broken off after the pieces already
// emitted), or the text "Rate limited" for 429.
Task<std::expected<void, json::Value>> synthesize(SpeechServices s, std::string client_id,
                                                  std::string server_id, std::string voice,
                                                  std::string content);

json::Value transcription_response_to_json(const TranscriptionResponse& response);

// `transcription` and `synthesize`. The services outlive the table.
void register_speech_commands(dispatch::CommandTable& table, SpeechServices services);

}  // namespace vimo::assistant
