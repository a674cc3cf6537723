#include "src/common/http/curl_client.h"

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
        if (!t.buffer.empty()) {
          std::string piece = std::move(t.buffer);
          t.buffer.clear();
          resume = t.paused;
          if (resume) t.paused = false;
          if (resume) engine_->resume(transfer_);
          co_return std::optional<std::string>(std::move(piece));
        }
        if (t.done) {
          if (t.error) co_return std::unexpected(*t.error);
          co_return std::optional<std::string>();
        }
      }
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

}  // namespace

CurlHttpClient::CurlHttpClient(std::shared_ptr<detail::CurlEngine> engine, ClientConfig config)
    : engine_(std::move(engine)), config_(config) {}

Task<HttpResult<HttpResponse>> CurlHttpClient::send(HttpRequest request) {
  auto executor = co_await asio::this_coro::executor;
  auto transfer = std::make_shared<Transfer>(executor, config_);
  if (auto prepared = detail::prepare_transfer(*transfer, request); !prepared) {
    co_return std::unexpected(http_error::SendError{std::move(prepared).error()});
  }
  engine_->submit(transfer);

  for (;;) {
    {
      std::lock_guard lock(transfer->mu);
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
  response.body = HttpBody(std::make_unique<CurlBody>(engine_, std::move(transfer)));
  co_return response;
}

std::shared_ptr<detail::CurlEngine> start_curl_engine() {
  return std::make_shared<detail::CurlEngine>();
}

std::shared_ptr<CurlHttpClient> new_http_client(std::shared_ptr<detail::CurlEngine> engine,
                                                bool allow_self_signed) {
  ClientConfig config;
  config.allow_self_signed = allow_self_signed;
  return std::make_shared<CurlHttpClient>(std::move(engine), config);
}

}  // namespace vimo::http
