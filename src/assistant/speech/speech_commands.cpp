/*
 * Binds the two speech coroutines to the command table. Each handler copies its arguments out of
 * the request, starts a small adapter coroutine, and the adapter turns the `std::expected` it
 * awaits into the reply the table understands.
 */
#include "src/assistant/speech/speech.h"

namespace vimo::assistant {
namespace {

using dispatch::CommandArgs;
using dispatch::HandlerResult;

// The failure is plain text and needs wrapping as an error reply; a success goes out as the whole
// response object.
Task<HandlerResult> transcribe(SpeechServices s, std::string server_id, std::string audio) {
  auto result = co_await transcription(s, std::move(server_id), std::move(audio));
  if (!result) co_return dispatch::error_text(std::move(result).error());
  co_return transcription_response_to_json(*result);
}

Task<HandlerResult> speak(SpeechServices s, std::string client_id, std::string server_id,
                          std::string voice, std::string content) {
  auto done = co_await synthesize(s, std::move(client_id), std::move(server_id), std::move(voice),
                                  std::move(content));
  // The error is already JSON, so it passes on unchanged, unlike the text in `transcribe`. The
  // audio itself has gone out as events by now, and null only marks the end.
  if (!done) co_return std::unexpected(std::move(done).error());
  co_return json::Value(nullptr);
}

}  // namespace

void register_speech_commands(dispatch::CommandTable& table, SpeechServices s) {
  // The handler keeps its own copy of the services, whose references must stay valid as long as
  // the table. Arguments are read before the coroutine is made, so it owns its strings and does
  // not hold on to `args`.
  table.add_async("transcription", [s](CommandArgs& args) {
    auto server_id = args.get<std::string>("serverId");
    auto audio = args.get<std::string>("audioContent");
    return transcribe(s, std::move(server_id), std::move(audio));
  });
  table.add_async("synthesize", [s](CommandArgs& args) {
    auto client_id = args.get<std::string>("clientId");
    auto server_id = args.get<std::string>("serverId");
    auto voice = args.get<std::string>("voice");
    auto content = args.get<std::string>("content");
    return speak(s, std::move(client_id), std::move(server_id), std::move(voice),
                 std::move(content));
  });
}

}  // namespace vimo::assistant
