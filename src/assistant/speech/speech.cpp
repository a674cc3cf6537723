/*
 * Runs a server's two audio endpoints as coroutines. `transcription` posts the recording, takes a
 * task id from the reply and polls that task until results arrive, the time limit passes or a step
 * fails. `synthesize` posts the text, judges the status and then turns the reply's body stream
 * into events, one per piece. Failures travel as values: plain text from the first, JSON from the
 * second. The calls share no state here, but each holds references to the HTTP client and event
 * sink, which must outlive it.
 */
#include "src/assistant/speech/speech.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/common/strings.h"
#include "lib/json/binding.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::server::synthesize");

namespace vimo::assistant {

// `task_id` is written before `results`. A poll reply without `results` is a parse failure, not an
// empty list, which matters because an empty list means the task is still running.
constexpr auto json_record(std::type_identity<TranscriptionResponse>) {
  return json::record<TranscriptionResponse>(
      "struct TranscriptionResponse", json::field("task_id", &TranscriptionResponse::task_id),
      json::field("results", &TranscriptionResponse::results));
}

namespace {

namespace asio = boost::asio;
using http::HttpRequestError;
using http::HttpResponse;
using http::HttpResult;
using Failure = std::unexpected<std::string>;

// The text of a reply with a 2xx status, or the request error.
Task<HttpResult<std::string>> reply_text(HttpResult<HttpResponse> response) {
  if (!response) co_return std::unexpected(std::move(response).error());
  co_return co_await http::get_success_body_text(std::move(*response));
}

// Event names the interface's event facility accepts.
bool is_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The unsigned type keeps bytes above 127 inside the range `isalnum` accepts. "synthesize-1"
  // passes; "bad name" fails at its space.
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

// One JSON number from 0 to 255 per byte, so "ab" becomes [97,98]. Going through unsigned char
// keeps a byte such as 0xFF at 255 instead of widening a negative value.
json::Value byte_values(std::string_view piece) {
  json::Array bytes;
  bytes.reserve(piece.size());
  for (unsigned char c : piece) bytes.emplace_back(static_cast<std::uint64_t>(c));
  return json::Value(std::move(bytes));
}

// Waits `pause` on the caller's executor; false when cancelled.
Task<bool> pause_for(std::chrono::milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  // `as_tuple` hands the wait's error code back as a value instead of throwing it, so an aborted
  // wait turns into false.
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace

Task<std::expected<TranscriptionResponse, std::string>> transcription(SpeechServices s,
                                                                      std::string server_id,
                                                                      std::string audio_content) {
  // `server_id` is not moved because each poll names it again; the audio is sent once and can be
  // given away.
  HttpResult<HttpResponse> started = co_await s.http.post(
      server_id, "/services/audio/transcription", std::nullopt, std::move(audio_content));
  if (!started)
    co_return Failure("Failed to initiate transcription: " + started.error().to_string());
  HttpResult<std::string> start_text = co_await reply_text(std::move(started));
  if (!start_text) {
    co_return Failure("Failed to read initial response body: " + start_text.error().to_string());
  }
  // Only the id is needed from this reply, so it is read as plain JSON and other fields do not
  // matter. The polls are bound to the full type instead.
  json::Result<json::Value> start = json::parse(*start_text);
  if (!start) {
    co_return Failure("Failed to parse initial response JSON: " + start.error().to_string() +
                      ". Raw response: " + *start_text);
  }
  // A reply that is an array, such as ["t"], and an id that is a number, such as 42, both end here
  // with the raw reply in the message.
  const json::Value* task_id = start->find("task_id");
  if (task_id == nullptr || !task_id->is_string()) {
    co_return Failure("Missing or invalid task_id in initial response: " + *start_text);
  }
  std::string poll_path = "/services/audio/task/";
  // Encoding keeps a slash or question mark in the id from changing which endpoint is polled:
  // "../x?y" becomes "..%2Fx%3Fy".
  append_percent_encoded(poll_path, task_id->as_string());
  // The time limit counts from here, so the time spent sending the recording is not part of it.
  const SpeechServices::Clock::time_point started_at = s.now();

  for (;;) {
    HttpResult<HttpResponse> polled = co_await s.http.get(server_id, poll_path, std::nullopt);
    if (!polled)
      co_return Failure("Failed to poll transcription task: " + polled.error().to_string());
    HttpResult<std::string> text = co_await reply_text(std::move(polled));
    if (!text) co_return Failure("Failed to read poll response body: " + text.error().to_string());
    json::Result<TranscriptionResponse> state = json::from_text<TranscriptionResponse>(*text);
    if (!state) {
      co_return Failure("Failed to parse poll response JSON: " + state.error().to_string() +
                        ". Raw response: " + *text);
    }
    // Results are looked at before the clock, so a poll that brings them after the limit still
    // succeeds.
    if (!state->results.empty()) co_return std::move(*state);
    // The limit is checked between polls and does not interrupt a request under way. With the
    // default 200 ms pause and 30 s limit, about 150 polls fit at most, fewer when replies are
    // slow.
    if (s.now() - started_at >= s.time_limit) {
      co_return Failure(
          fmt::format("Transcription task timed out after {} seconds",
                      std::chrono::duration_cast<std::chrono::seconds>(s.time_limit).count()));
    }
    if (!co_await pause_for(s.poll_pause)) co_return Failure("The transcription was cancelled");
  }
}

Task<std::expected<void, json::Value>> synthesize(SpeechServices s, std::string client_id,
                                                  std::string server_id, std::string voice,
                                                  std::string content) {
  std::string body =
      json::to_compact(json::Object{{"voice", std::move(voice)}, {"content", std::move(content)}});
  HttpResult<HttpResponse> response = co_await s.http.send_request(
      std::move(server_id), http::Method::kPost, "/services/audio/synthesize", std::nullopt,
      std::nullopt, std::move(body));
  if (!response) co_return std::unexpected(http::serialize_http_request_error(response.error()));
  LOG_INFO("Synthesize response status: {}", http::status_with_reason(response->status));
  // This must come before the range check below, which would turn a 429 into a `RequestFailed`
  // object.
  if (response->status == 429) co_return std::unexpected(json::Value("Rate limited"));
  if (response->status < 200 || response->status > 299) {
    // The refused reply's body is not read, so both body fields stay empty and come out as null.
    co_return std::unexpected(http::serialize_http_request_error(
        http::http_error::RequestFailed{response->status, std::nullopt, std::nullopt}));
  }
  // The name cannot change during the stream, so one check covers every piece.
  const bool can_emit = is_event_name(client_id);
  for (;;) {
    // Three outcomes: an error when the transfer breaks, an empty optional at the end of the body,
    // or the next piece.
    http::BodyResult<std::optional<std::string>> piece = co_await response->body.next();
    if (!piece) {
      LOG_ERROR("Stream error: {}", piece.error().to_string());
      // The pieces emitted so far stay emitted; the caller learns the audio is cut short.
      co_return std::unexpected(http::serialize_http_request_error(
          http::http_error::DecodeResponseError{std::move(piece).error()}));
    }
    if (!*piece) co_return std::expected<void, json::Value>();
    // With an unacceptable name the body is still read to its end, so the result depends on the
    // transfer alone: null when it completes, an error when it breaks.
    if (!can_emit) {
      LOG_ERROR("Emit error: invalid event name `{}`", client_id);
      continue;
    }
    s.events.emit(client_id, byte_values(**piece));
  }
}

json::Value transcription_response_to_json(const TranscriptionResponse& response) {
  return json::to_value(response);
}

}  // namespace vimo::assistant
