// The thread behind the libcurl client: one multi handle, driven by one thread, and the
// state of each transfer shared between that thread and the coroutine reading it.
//
// Contract: a `Transfer`'s easy handle, header list and form belong to the engine thread
// from `submit` on; the fields under `mu` are shared. The engine thread signals changes
// through `wake` (capacity one, so a signal is never lost and never blocks).
#pragma once

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "src/common/http/curl_client.h"

namespace vimo::http::detail {

using WakeChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using Clock = std::chrono::steady_clock;

struct Transfer {
  Transfer(boost::asio::any_io_executor executor, ClientConfig config)
      : config(config), wake(executor, 1) {}
  ~Transfer();

  // Engine thread only (set up by the sender before `submit`).
  CURL* easy = nullptr;
  curl_slist* request_headers = nullptr;
  curl_mime* form = nullptr;
  std::string request_body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  ClientConfig config;
  Clock::time_point last_activity;
  curl_off_t last_uploaded = 0;
  HeaderList pending_headers;  // the header block being received

  // Shared, under `mu`.
  std::mutex mu;
  bool head_ready = false;
  std::uint16_t status = 0;
  HeaderList headers;
  std::string url;
  std::string buffer;  // received, not yet taken
  bool paused = false;
  bool done = false;
  std::optional<TransportError> error;

  WakeChannel wake;
  void notify() { wake.try_send(boost::system::error_code()); }
};

class CurlEngine {
 public:
  CurlEngine();
  ~CurlEngine();  // aborts what is still running and joins the thread
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  void submit(std::shared_ptr<Transfer> transfer);
  // Ends the transfer with kCancelled unless it has ended already.
  void abort(std::shared_ptr<Transfer> transfer);
  // Resumes a transfer paused because its reader fell behind.
  void resume(std::shared_ptr<Transfer> transfer);

 private:
  enum class Op : std::uint8_t { kSubmit, kAbort, kResume };
  void post(Op op, std::shared_ptr<Transfer> transfer);
  void run();
  void apply(Op op, const std::shared_ptr<Transfer>& transfer);
  void finish(Transfer& transfer, std::optional<TransportError> error);
  long poll_timeout_ms();  // also ends transfers whose read time-out ran out

  CURLM* multi_ = nullptr;
  std::mutex queue_mu_;
  std::deque<std::pair<Op, std::shared_ptr<Transfer>>> queue_;
  bool stopping_ = false;
  // Engine thread only.
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active_;
  std::thread thread_;
};

// Prepares `transfer`'s easy handle for `request`. On failure nothing is left to clean up
// beyond the transfer itself.
std::expected<void, TransportError> prepare_transfer(Transfer& transfer, HttpRequest& request);

// "scheme://host:port" of an http or https URL (lower case, default port filled in), or
// nothing for any other URL.
std::optional<std::string> http_origin(const std::string& url);

// `reference` (absolute or relative, as a Location header gives it) resolved against
// `base`; nothing when either does not parse.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference);

}  // namespace vimo::http::detail
