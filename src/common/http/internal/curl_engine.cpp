/*
 * Runs HTTP transfers on one thread that drives a libcurl multi handle. prepare_transfer
 * configures a transfer first; submit, abort and resume then only queue an operation and wake the
 * thread. The loop in run applies the queued operations, lets libcurl work, collects finished
 * transfers, enforces the read time-out and sleeps. The callbacks on_header and on_body move the
 * reply into the Transfer under its mutex and notify the reader. Transfers end through finish,
 * which takes them out of active_, the map that keeps them alive while libcurl holds raw pointers
 * to them.
 */
#include "src/common/http/internal/curl_engine.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <mutex>

namespace vimo::http::detail {
namespace {

// How far a reader may fall behind before its transfer is paused.
constexpr std::size_t kMaxBuffered = 512 * 1024;

// Shared by all engines, so a second CurlEngine does not repeat the process-wide initialisation.
std::once_flag g_curl_init;

// Groups libcurl's result codes into the kinds of TransportError; a code not listed stays kOther.
// The message is libcurl's general text, followed in parentheses by the transfer's error buffer if
// anything was written there.
TransportError transport_error(CURLcode code, const char* details) {
  using Kind = TransportError::Kind;
  Kind kind = Kind::kOther;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = Kind::kTimeout;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      kind = Kind::kInvalidUrl;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      kind = Kind::kConnect;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      kind = Kind::kTls;
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
      kind = Kind::kBrokenReply;
      break;
    default:
      break;
  }
  std::string message = curl_easy_strerror(code);
  if (details != nullptr && details[0] != '\0') message += fmt::format(" ({})", details);
  return TransportError{kind, std::move(message)};
}

// Publishes the received header block, so that status, headers and URL appear to the reader
// together. The callers test head_ready first, so this happens once per transfer: at the end of
// the headers, at the first body bytes or in finish, whichever comes first.
void mark_head_ready(Transfer& t, long code) {
  // REQUIRES: t.mu held.
  t.head_ready = true;
  // Clamping keeps an out-of-range code from wrapping into a different, plausible status in the
  // cast.
  t.status = static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L));
  t.headers = std::move(t.pending_headers);
  t.pending_headers.clear();
  const char* url = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    t.url = url;
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// libcurl calls this for each header line, including the status line and the empty line that ends
// a block. Returning anything but the full length would fail the transfer, so ignored lines report
// it too.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  t.last_activity = Clock::now();
  // A status line opens a new block, so headers collected from an interim reply such as 100 are
  // dropped.
  if (line.starts_with("HTTP/")) {
    t.pending_headers.clear();
    return line.size();
  }
  std::string_view trimmed = trim(line);
  if (trimmed.empty()) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    // Interim replies are not the reply.
    if (code >= 200) {
      std::lock_guard lock(t.mu);
      if (!t.head_ready) {
        mark_head_ready(t, code);
        t.notify();
      }
    }
    return line.size();
  }
  if (auto colon = trimmed.find(':'); colon != std::string_view::npos) {
    t.pending_headers.emplace_back(std::string(trim(trimmed.substr(0, colon))),
                                   std::string(trim(trimmed.substr(colon + 1))));
  }
  return line.size();
}

// Appends body bytes for the reader, or pauses the transfer when the reader is too far behind.
// CURL_WRITEFUNC_PAUSE means that none of these bytes were taken; libcurl keeps them and delivers
// them again after a resume.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  std::lock_guard lock(t.mu);
  // Tested before appending, so the buffer may pass the limit by one chunk: with 524287 bytes
  // held, another 16384 are still accepted.
  if (t.buffer.size() >= kMaxBuffered) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!t.head_ready) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    mark_head_ready(t, code);
  }
  t.buffer.append(data, n);
  t.last_activity = Clock::now();
  t.notify();
  return n;
}

// libcurl also calls this when nothing has moved, so only a changed upload count is activity. That
// keeps a long upload from running into the read time-out before the reply starts. A non-zero
// result would abort the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& t = *static_cast<Transfer*>(user);
  if (uploaded != t.last_uploaded) {
    t.last_uploaded = uploaded;
    t.last_activity = Clock::now();
  }
  return 0;
}

// 24 dashes and four 32-bit numbers of eight hex digits each make 56 characters, within the 70 a
// multipart boundary may have.
std::string random_boundary() {
  std::random_device random;
  std::string boundary(24, '-');
  for (int i = 0; i < 4; ++i) boundary += fmt::format("{:08x}", random());
  return boundary;
}

// The read position of one file part in one transfer; freed by libcurl with the form.
struct FilePartReader {
  // A share in the file, so the FormFile stays alive for as long as libcurl may read from it.
  std::shared_ptr<const FormFile> file;
  off_t offset = 0;
};

// pread takes the position from the reader and leaves the descriptor's own alone, so transfers
// sharing a file do not disturb each other. A result of 0 at the end of the file tells libcurl the
// part is complete; an interrupted read is retried, and other errors abort the transfer.
size_t read_file_part(char* buffer, size_t size, size_t count, void* arg) {
  auto& reader = *static_cast<FilePartReader*>(arg);
  for (;;) {
    ssize_t n = ::pread(reader.file->fd(), buffer, size * count, reader.offset);
    if (n >= 0) {
      reader.offset += n;
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) return CURL_READFUNC_ABORT;
  }
}

// Lets libcurl rewind the part when it has to send the body again. Only absolute positions are
// supported.
int seek_file_part(void* arg, curl_off_t offset, int origin) {
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  static_cast<FilePartReader*>(arg)->offset = static_cast<off_t>(offset);
  return CURL_SEEKFUNC_OK;
}

void free_file_part(void* arg) { delete static_cast<FilePartReader*>(arg); }

}  // namespace

// The easy handle goes first because it still refers to the form and the header list.
Transfer::~Transfer() {
  if (easy != nullptr) curl_easy_cleanup(easy);
  if (form != nullptr) curl_mime_free(form);
  if (request_headers != nullptr) curl_slist_free_all(request_headers);
}

// Stores pointers to t in the handle, so the Transfer must stay at its address. The body is moved
// out of request, and a form without parts is reset, so request is not fit for a second use.
std::expected<void, TransportError> prepare_transfer(Transfer& t, HttpRequest& request) {
  t.easy = curl_easy_init();
  if (t.easy == nullptr) {
    return std::unexpected(TransportError{TransportError::Kind::kOther, "curl_easy_init failed"});
  }
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // Lets run get from a finished easy handle back to its Transfer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
  // Signal-based time-outs do not work reliably in a process with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is delivered as an ordinary reply instead of being followed by libcurl.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // Without this, a proxy's reply to CONNECT would reach on_header and be taken for the server's.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(t.config.connect_timeout.count()));
  // This limits the whole transfer, and libcurl reads 0 as no limit. Silence between data is timed
  // separately in poll_timeout_ms.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t.config.total_timeout.count()));
  if (t.config.allow_self_signed) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  // Progress reports are off by default, and on_progress would not be called.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.request_headers = curl_slist_append(t.request_headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip before larger bodies, and no Content-Type the
  // caller did not give (libcurl would label every body as a urlencoded form).
  t.request_headers = curl_slist_append(t.request_headers, "Expect:");
  if (request.form && request.form->empty()) {
    // A form without parts goes out as an empty body under the form's content type (the
    // library would send a lone closing boundary).
    t.request_headers = curl_slist_append(
        t.request_headers, ("Content-Type: multipart/form-data; boundary=" + random_boundary()).c_str());
    // Turns the request into one with a zero-length body, which the body branch below then sends.
    request.form.reset();
    request.body = std::string();
  } else if (!request.form && !find_header(request.headers, "content-type")) {
    // A name with nothing after the colon removes the header that libcurl would add by itself.
    t.request_headers = curl_slist_append(t.request_headers, "Content-Type:");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.request_headers);

  if (request.form) {
    t.form = curl_mime_init(e);
    for (const auto& part : *request.form) {
      curl_mimepart* p = curl_mime_addpart(t.form);
      curl_mime_name(p, part.name.c_str());
      if (const auto* bytes = std::get_if<std::string>(&part.content)) {
        // libcurl copies these bytes, so the part does not depend on request afterwards.
        curl_mime_data(p, bytes->data(), bytes->size());
      } else {
        // Unknown length: the body goes out chunked, read from the file as it is sent.
        auto* reader = new FilePartReader{std::get<std::shared_ptr<const FormFile>>(part.content)};
        curl_mime_data_cb(p, -1, &read_file_part, &seek_file_part, &free_file_part, reader);
      }
      if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, t.form);
  } else if (request.body || request.method == Method::kPost || request.method == Method::kPut) {
    // libcurl does not copy POSTFIELDS, so the body has to live in the Transfer until the sending
    // is over. POST and PUT without a body get an empty one, sent with length 0.
    t.request_body = std::move(request.body).value_or(std::string());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t.request_body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request_body.data());
  }
  // A body or form makes libcurl choose POST, so other methods must be named: PUT, or GET with a
  // body. A plain GET is the default. Moving the body out above leaves the optional engaged, so
  // request.body still tells whether one was given.
  if (request.method != Method::kPost &&
      (request.method != Method::kGet || request.body || request.form)) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
  }
  return {};
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    out = full;
  }
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

std::optional<std::string> http_origin(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> origin;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string s(scheme);
    std::string h(host);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s == "http" || s == "https") origin = s + "://" + h + ":" + port;
  }
  // curl_free accepts null, so parts not fetched after an early failure need no test.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return origin;
}

CurlEngine::CurlEngine() {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
  // Started last, because run uses the multi handle at once.
  thread_ = std::thread([this] { run(); });
}

// The wake-up takes the thread out of its poll, and run cancels the remaining transfers before it
// returns. The multi handle may go only after the join, since the thread uses it until then.
CurlEngine::~CurlEngine() {
  {
    std::lock_guard lock(queue_mu_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  curl_multi_cleanup(multi_);
}

// Callable from any thread: the queue has its own mutex, and curl_multi_wakeup may be called while
// another thread uses the handle. A wake-up sent between two polls makes the next one return at
// once, so the operation is not left waiting.
void CurlEngine::post(Op op, std::shared_ptr<Transfer> transfer) {
  {
    std::lock_guard lock(queue_mu_);
    queue_.emplace_back(op, std::move(transfer));
  }
  curl_multi_wakeup(multi_);
}

void CurlEngine::submit(std::shared_ptr<Transfer> transfer) {
  post(Op::kSubmit, std::move(transfer));
}
void CurlEngine::abort(std::shared_ptr<Transfer> transfer) {
  post(Op::kAbort, std::move(transfer));
}
void CurlEngine::resume(std::shared_ptr<Transfer> transfer) {
  post(Op::kResume, std::move(transfer));
}

void CurlEngine::apply(Op op, const std::shared_ptr<Transfer>& t) {
  switch (op) {
    case Op::kSubmit:
      // The read time-out counts from here, not from the preparation of the transfer.
      t->last_activity = Clock::now();
      if (CURLMcode rc = curl_multi_add_handle(multi_, t->easy); rc != CURLM_OK) {
        // Entered although the add failed, because finish ignores transfers that are not in the
        // map and the reader would never learn of the error.
        active_.emplace(t.get(), t);
        finish(*t, TransportError{TransportError::Kind::kOther, curl_multi_strerror(rc)});
        return;
      }
      active_.emplace(t.get(), t);
      return;
    case Op::kAbort:
      if (active_.contains(t.get())) {
        finish(*t, TransportError{TransportError::Kind::kCancelled, "the request was cancelled"});
      }
      return;
    case Op::kResume:
      if (active_.contains(t.get())) {
        {
          // Cleared before curl_easy_pause, since on_body may run inside that call and set the
          // flag again. The lock must also be released by then, because on_body takes it.
          std::lock_guard lock(t->mu);
          t->paused = false;
        }
        // Time spent paused would otherwise count as silence, and the next poll_timeout_ms could
        // end the transfer.
        t->last_activity = Clock::now();
        // Delivers the held data through on_body, which may pause again.
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
      }
      return;
  }
}

// Ends a transfer at most once: one that is no longer in active_ is ignored, so a late abort
// changes nothing.
void CurlEngine::finish(Transfer& t, std::optional<TransportError> error) {
  auto it = active_.find(&t);
  if (it == active_.end()) return;
  // Keeps the Transfer alive until the function returns. Declared before the lock, so the mutex is
  // released before the object holding it can be destroyed.
  std::shared_ptr<Transfer> keep = std::move(it->second);
  active_.erase(it);
  curl_multi_remove_handle(multi_, t.easy);
  std::lock_guard lock(t.mu);
  // A successful transfer needs a published head even if no callback supplied one. After an error,
  // head_ready stays as it was.
  if (!error && !t.head_ready) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    mark_head_ready(t, code);
  }
  t.done = true;
  t.error = std::move(error);
  t.notify();
}

// Returns how long run may sleep: at most 1000 ms, or less when a read time-out falls earlier.
// With 300 and 5000 ms left on two transfers it returns 300.
long CurlEngine::poll_timeout_ms() {
  auto now = Clock::now();
  long wait = 1000;
  // Collected first, because finish erases from active_ and would invalidate the iteration.
  std::vector<Transfer*> expired;
  for (auto& [raw, t] : active_) {
    {
      std::lock_guard lock(t->mu);
      // A paused transfer is silent because of its reader, not the server, so it does not time
      // out.
      if (t->paused) continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t->last_activity +
                                                                      t->config.read_timeout - now);
    if (left.count() <= 0) {
      expired.push_back(raw);
    } else {
      wait = std::min<long>(wait, static_cast<long>(left.count()));
    }
  }
  for (Transfer* t : expired) {
    finish(*t, TransportError{TransportError::Kind::kTimeout,
                              fmt::format("Timeout was reached (no data for {} ms)",
                                          t->config.read_timeout.count())});
  }
  return expired.empty() ? wait : 0;
}

void CurlEngine::run() {
  for (;;) {
    std::deque<std::pair<Op, std::shared_ptr<Transfer>>> ops;
    bool stopping;
    {
      std::lock_guard lock(queue_mu_);
      // Takes the whole queue at once, so apply runs without queue_mu_ and post is not held up.
      ops.swap(queue_);
      stopping = stopping_;
    }
    if (stopping) {
      // Submissions not yet applied join the map, so the loop below ends them too and their
      // readers are told.
      for (auto& [op, t] : ops) {
        if (op == Op::kSubmit) active_.emplace(t.get(), t);
      }
      while (!active_.empty()) {
        finish(*active_.begin()->second,
               TransportError{TransportError::Kind::kCancelled, "the HTTP client was shut down"});
      }
      return;
    }
    for (auto& [op, t] : ops) apply(op, t);

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      // Copied now, because msg is no longer valid once finish removes the handle.
      CURLcode code = msg->data.result;
      if (code == CURLE_OK) {
        finish(*t, std::nullopt);
      } else {
        finish(*t, transport_error(code, t->error_buffer));
      }
    }
    long wait = poll_timeout_ms();
    // Also returns early on socket activity, for libcurl's own timers and after curl_multi_wakeup.
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait), nullptr);
  }
}

}  // namespace vimo::http::detail
