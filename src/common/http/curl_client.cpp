/*
 * Sends HTTP requests as coroutines on top of a curl engine that works on its own thread. A
 * request becomes a Transfer, shared with the engine and guarded by its mutex; the coroutine
 * checks its state under the lock, releases the lock, then waits for a wake signal and checks
 * again. Once the head has arrived, the response is returned with a body that pulls further pieces
 * from the same Transfer. Redirects are followed here, one fresh Transfer per hop, so that
 * headers, method and certificate rules can be adjusted between hops.
 */
#include "src/common/http/curl_client.h"

#include <strings.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/common/http/internal/curl_engine.h"

namespace vimo::http {
namespace {

namespace asio = boost::asio;
using detail::CurlEngine;
using detail::Transfer;

const TransportError kCancelled{TransportError::Kind::kCancelled, "the request was cancelled"};

// Waits for the next signal of the engine thread. False when the awaiting task was
// cancelled.
Task<bool> wait(Transfer& t) {
  auto [ec] = co_await t.wake.async_receive(asio::as_tuple(asio::use_awaitable));
  // Any error on the channel is reported as cancellation; the signal itself carries no state, so
  // callers look at the Transfer again.
  co_return !ec;
}

class CurlBody final : public BodySource {
 public:
  CurlBody(std::shared_ptr<CurlEngine> engine, std::shared_ptr<Transfer> transfer)
      : engine_(std::move(engine)), transfer_(std::move(transfer)) {}

  ~CurlBody() override {
    bool done;
    {
      std::lock_guard lock(transfer_->mu);
      // A body dropped before its end stops the transfer, while a finished one needs no abort.
      done = transfer_->done;
    }
    if (!done) engine_->abort(transfer_);
  }

  Task<BodyResult<std::optional<std::string>>> next() override {
    Transfer& t = *transfer_;
    for (;;) {
      bool resume = false;
      {
        std::lock_guard lock(t.mu);
        // Buffered bytes go out before `done` is looked at, so data received ahead of a failure is
        // still delivered and the error follows on a later call.
        if (!t.buffer.empty()) {
          std::string piece = std::move(t.buffer);
          // A moved-from string has unspecified content; clearing it keeps the next emptiness test
          // correct.
          t.buffer.clear();
          resume = t.paused;
          // Taking the buffer makes room again, and clearing the flag under the lock gives one
          // resume per pause.
          if (resume) t.paused = false;
          if (resume) engine_->resume(transfer_);
          co_return std::optional<std::string>(std::move(piece));
        }
        if (t.done) {
          if (t.error) co_return std::unexpected(*t.error);
          // An empty optional marks the end of the body, unlike an error.
          co_return std::optional<std::string>();
        }
      }
      // The lock is released by now; holding it across the suspension would block the engine
      // thread.
      if (!co_await wait(t)) {
        engine_->abort(transfer_);
        co_return std::unexpected(kCancelled);
      }
    }
  }

 private:
  std::shared_ptr<CurlEngine> engine_;
  std::shared_ptr<Transfer> transfer_;
};

// Other 3xx statuses, such as 304, reach the caller as ordinary responses.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_name(std::string_view a, std::string_view b) {
  // The views need not end in a null byte, so equal sizes are checked before comparing that many
  // bytes.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Turns `request` into the request for the next hop of a redirect to `next_url`, or says
// why the redirect is not followed.
std::optional<TransportError> follow_redirect(HttpRequest& request, std::uint16_t status,
                                              std::string next_url, int hops) {
  // `hops` counts redirects already followed: with a limit of 3, hops 0, 1 and 2 pass, and a
  // redirect answering the fourth request is refused.
  if (hops >= CurlHttpClient::kMaxRedirects) {
    return TransportError{TransportError::Kind::kBrokenReply,
                          "Number of redirects hit maximum amount (" +
                              std::to_string(CurlHttpClient::kMaxRedirects) + ")"};
  }
  std::optional<std::string> to = detail::http_origin(next_url);
  if (!to) {
    return TransportError{TransportError::Kind::kInvalidUrl,
                          "redirect to a URL that is not http or https"};
  }
  if (to != detail::http_origin(request.url)) {
    // Another origin: its server gets neither our credentials nor the certificate
    // exception made for the one the request was meant for.
    std::erase_if(request.headers, [](const auto& h) {
      return same_name(h.first, "X-API-TOKEN") || same_name(h.first, "Authorization") ||
             same_name(h.first, "Cookie");
    });
    // The request is changed in place, so a later hop back to the first origin does not regain the
    // exception or the removed headers.
    request.may_accept_self_signed = false;
  }
  // As browsers do: 303 turns every method into GET, 301 and 302 turn POST into GET;
  // 307 and 308 repeat the request as it was.
  if ((status == 303 && request.method != Method::kGet) ||
      ((status == 301 || status == 302) && request.method == Method::kPost)) {
    request.method = Method::kGet;
    // The content goes along with the header describing it, since the next request is a GET.
    request.body.reset();
    request.form.reset();
    std::erase_if(request.headers,
                  [](const auto& h) { return same_name(h.first, "content-type"); });
  }
  request.url = std::move(next_url);
  return std::nullopt;
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::shared_ptr<detail::CurlEngine> engine, ClientConfig config)
    : engine_(std::move(engine)), config_(config) {}

Task<HttpResult<HttpResponse>> CurlHttpClient::send_once(const HttpRequest& request,
                                                         std::string* redirect_url) {
  auto executor = co_await asio::this_coro::executor;
  ClientConfig config = config_;
  // Both the client and this request must agree before a self-signed certificate is accepted.
  config.allow_self_signed = config_.allow_self_signed && request.may_accept_self_signed;
  if (request.unbounded) config.total_timeout = std::chrono::milliseconds(0);  // none
  auto transfer = std::make_shared<Transfer>(executor, config);
  HttpRequest attempt = request;  // the transfer takes the body; a redirect may need it again
  if (auto prepared = detail::prepare_transfer(*transfer, attempt); !prepared) {
    co_return std::unexpected(http_error::SendError{std::move(prepared).error()});
  }
  engine_->submit(transfer);

  for (;;) {
    {
      std::lock_guard lock(transfer->mu);
      // Tested before `done`: a short reply may already be complete, and a failure after the head
      // is reported through the body instead.
      if (transfer->head_ready) break;
      if (transfer->done) {
        TransportError error = transfer->error.value_or(
            TransportError{TransportError::Kind::kBrokenReply, "no reply"});
        if (error.is_timeout()) co_return std::unexpected(http_error::ConnectionTimeout{});
        co_return std::unexpected(http_error::SendError{std::move(error)});
      }
    }
    if (!co_await wait(*transfer)) {
      engine_->abort(transfer);
      co_return std::unexpected(http_error::SendError{kCancelled});
    }
  }

  HttpResponse response;
  {
    std::lock_guard lock(transfer->mu);
    response.status = transfer->status;
    response.headers = transfer->headers;
    response.url = transfer->url;
  }
  if (is_redirect(response.status)) {
    if (auto location = find_header(response.headers, "location")) {
      *redirect_url = detail::resolve_url(response.url, std::string(*location))
                          .value_or(std::string(*location));
    }
  }
  // The body takes over the transfer, so the fields above had to be copied out first.
  response.body = HttpBody(std::make_unique<CurlBody>(engine_, std::move(transfer)));
  co_return response;
}

Task<HttpResult<HttpResponse>> CurlHttpClient::send(HttpRequest request) {
  for (int hops = 0;; ++hops) {
    std::string next_url;
    auto response = co_await send_once(request, &next_url);
    // A redirect status without a location leaves `next_url` empty and is returned as it is.
    if (!response || !is_redirect(response->status) || next_url.empty()) co_return response;
    std::optional<TransportError> refused =
        follow_redirect(request, response->status, std::move(next_url), hops);
    // On success the loop repeats with the rewritten request; the old response is destroyed
    // unread, which aborts its transfer if still running.
    if (refused) co_return std::unexpected(http_error::SendError{std::move(*refused)});
  }
}

std::shared_ptr<detail::CurlEngine> start_curl_engine() {
  return std::make_shared<detail::CurlEngine>();
}

// Clients given the same engine share it, each with its own configuration.
std::shared_ptr<CurlHttpClient> new_http_client(std::shared_ptr<detail::CurlEngine> engine,
                                                bool allow_self_signed) {
  ClientConfig config;
  config.allow_self_signed = allow_self_signed;
  return std::make_shared<CurlHttpClient>(std::move(engine), config);
}

}  // namespace vimo::http
