/*
 * Turns each assistant read into HTTP requests and reduces the replies to one JSON value or one
 * error. The two single-server reads await a request and hand the response to `json_reply`. The
 * multi-server read starts one `ask_one` per server on a shared strand; these post their answers
 * to a channel in `MultiState`, and `ask_all` takes them in completion order until one reports the
 * assistant or all have answered.
 */
#include "src/assistant/assistants/assistants.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/common/strings.h"
#include "lib/json/reader.h"
#include "src/runtime/channel.h"
#include "src/search/query_source.h"

namespace vimo::assistant {
namespace {

namespace asio = boost::asio;
using http::HttpRequestError;
using http::HttpResponse;
using http::http_error::RequestFailed;
using Strand = asio::strand<asio::any_io_executor>;

// The reply body as one JSON value. A status outside 2xx fails with RequestFailed, except a
// 404 with a JSON body when `keep_not_found` is set; a body that is not JSON fails with
// DecodeResponseError.
Task<HttpResult<json::Value>> json_reply(HttpResponse response, bool keep_not_found) {
  HttpResult<std::string> text = co_await http::get_success_body_text(std::move(response));
  if (!text) {
    const auto* failed = std::get_if<RequestFailed>(&text.error());
    // With the flag set, a 404 with body {"_id":"nope","found":false} becomes a normal value. A
    // 404 with the body "not json" fails the parse and falls through to the original
    // RequestFailed.
    if (keep_not_found && failed != nullptr && failed->status == 404 &&
        failed->error_response_body_str) {
      if (json::Result<json::Value> value = json::parse(*failed->error_response_body_str)) {
        co_return std::move(*value);
      }
    }
    co_return std::unexpected(std::move(text).error());
  }
  json::Result<json::Value> value = json::parse(*text);
  if (!value) {
    co_return std::unexpected(http::http_error::DecodeResponseError{
        {http::TransportError::Kind::kBrokenReply, value.error().to_string()}});
  }
  co_return std::move(*value);
}

bool reports_found(const json::Value& value) {
  const json::Value* found = value.find("found");
  // The type is checked before `as_bool`, so "found":"true" (a string) counts as not found.
  return found != nullptr && found->is_bool() && found->as_bool();
}

// What one server said; nothing when its request was cancelled.
struct Answer {
  std::optional<HttpResult<json::Value>> outcome;
};

// Shared by `ask_all` and the requests it starts, which are detached and may finish after it has
// returned; the shared pointer keeps the channel and signals alive until the last one ends.
// `signals` must not be resized, because running requests are bound to slots of its elements.
struct MultiState {
  MultiState(const Strand& strand, std::size_t n) : answers(strand, n), signals(n) {}
  runtime::Channel<Answer> answers;
  std::vector<asio::cancellation_signal> signals;
};

// Strings come by value because the coroutine runs detached from its starter's locals. An
// exception of type `system_error` is turned into an answer here, as nothing awaits this task to
// receive it.
Task<void> ask_one(std::shared_ptr<MultiState> state, server::HttpClient& http,
                   std::string server_id, std::string path) {
  Answer answer;
  try {
    HttpResult<HttpResponse> response = co_await http.get(std::move(server_id), path, std::nullopt);
    if (!response) {
      answer.outcome = std::unexpected(std::move(response).error());
    } else {
      // A 404 JSON record is a server saying "not here", not a failure.
      answer.outcome = co_await json_reply(std::move(*response), /*keep_not_found=*/true);
    }
  } catch (const boost::system::system_error& e) {
    // An aborted request leaves `outcome` empty, which keeps cancellation apart from a failure
    // that would be counted.
    if (e.code() != asio::error::operation_aborted) {
      answer.outcome = std::unexpected(
          http::http_error::SendError{{http::TransportError::Kind::kOther, e.what()}});
    }
  }
  // The channel has room for n answers and each of the n requests sends one, so this succeeds
  // without waiting even when `ask_all` has stopped reading.
  state->answers.try_send(boost::system::error_code(), std::move(answer));
}

// Runs on `strand`, where the requests run and are cancelled.
Task<HttpResult<json::Value>> ask_all(Strand strand, server::HttpClient& http,
                                      std::vector<std::string> server_ids, std::string path) {
  const std::size_t n = server_ids.size();
  auto state = std::make_shared<MultiState>(strand, n);
  for (std::size_t i = 0; i < n; ++i) {
    asio::co_spawn(strand, ask_one(state, http, std::move(server_ids[i]), path),
                   asio::bind_cancellation_slot(state->signals[i].slot(), asio::detached));
  }
  std::optional<HttpRequestError> first_failure;
  std::size_t failures = 0;
  std::optional<json::Value> found;
  // Example with two servers: a 500 arrives first, so `failures` is 1 and the loop goes on; then
  // an answer with "found": true sets `found` and ends it.
  for (std::size_t received = 0; received < n && !found; ++received) {
    auto [ec, answer] = co_await state->answers.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || !answer.outcome) break;
    if (!*answer.outcome) {
      if (!first_failure) first_failure = std::move(answer.outcome->error());
      ++failures;
    } else if (reports_found(**answer.outcome)) {
      found = std::move(**answer.outcome);
    }
  }
  // Cancellation signals are not thread-safe; emitting on the strand keeps this from overlapping
  // with a request's own steps.
  for (auto& signal : state->signals) signal.emit(asio::cancellation_type::terminal);
  if (found) co_return std::move(*found);
  // One failure out of two servers gives null, since the other did answer. Two out of two gives
  // the error that arrived first.
  if (failures == n && first_failure) co_return std::unexpected(std::move(*first_failure));
  co_return json::Value(nullptr);
}

}  // namespace

// For example, the id "a?b=c" gives "/assistant/a%3Fb%3Dc".
std::string assistant_path(std::string_view assistant_id) {
  std::string path = "/assistant/";
  append_percent_encoded(path, assistant_id);
  return path;
}

Task<HttpResult<json::Value>> assistant_search(
    AssistantServices s, std::string server_id,
    std::optional<std::vector<std::string>> query_params) {
  HttpResult<HttpResponse> response = co_await s.http.post(
      std::move(server_id), "/assistant/_search", std::move(query_params), std::nullopt);
  if (!response) co_return std::unexpected(std::move(response).error());
  co_return co_await json_reply(std::move(*response), /*keep_not_found=*/false);
}

Task<HttpResult<json::Value>> assistant_get(AssistantServices s, std::string server_id,
                                            std::string assistant_id) {
  HttpResult<HttpResponse> response =
      co_await s.http.get(std::move(server_id), assistant_path(assistant_id), std::nullopt);
  if (!response) co_return std::unexpected(std::move(response).error());
  co_return co_await json_reply(std::move(*response), /*keep_not_found=*/true);
}

Task<HttpResult<json::Value>> assistant_get_multi(AssistantServices s, std::string assistant_id) {
  std::vector<std::string> server_ids;
  // The registry's lock is held only while the list is copied.
  for (const auto& source : s.registry.get_sources()) {
    search::QuerySource descriptor = source->get_type();
    // Other kinds of source are skipped, as their ids do not name a server to ask.
    if (descriptor.type == search::kServerSourceType)
      server_ids.push_back(std::move(descriptor.id));
  }
  if (server_ids.empty()) co_return json::Value(nullptr);
  // The strand wraps the caller's executor, which may run on several threads; it serializes the
  // requests with the loop that collects them. The caller stays suspended until `ask_all` ends.
  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, ask_all(strand, s.http, std::move(server_ids), assistant_path(assistant_id)),
      asio::use_awaitable);
}

}  // namespace vimo::assistant
