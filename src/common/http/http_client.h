// The HTTP client port: one request in, a reply head and a body that is read once, whole or
// chunk by chunk, out.
//
// Every server request goes through an `HttpClient`. The program's implementation is the
// libcurl client (curl_client.h); tests may put their own behind the port. `send` completes
// once the reply's status and headers have arrived, never reading the body itself; the
// returned `HttpBody` owns the rest of the transfer, and dropping it unread aborts the
// transfer. Coroutines resume on the awaiting coroutine's executor and honour cancellation:
// a cancelled `send` or `HttpBody::next` aborts the transfer and ends with a transport
// error of kind kCancelled.
//
// A client is shared: `send` may be called from any thread, concurrently. An `HttpBody` is
// used by one task at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/common/http/http_error.h"
#include "src/runtime/runtime.h"

namespace vimo::http {

using runtime::Task;

template <class T>
using HttpResult = std::expected<T, HttpRequestError>;
template <class T>
using BodyResult = std::expected<T, TransportError>;

enum class Method : std::uint8_t { kGet, kPost, kPut, kDelete };
std::string_view method_name(Method method);

// Header lists keep their order; names compare without regard to case where it matters.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (any case), if any.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// A file the caller opened for an upload, sent as a form part of unknown length: the
// request body is then sent in chunks and the file is read piece by piece while it goes
// out, so no file is ever held whole. Owns the descriptor and closes it when the last
// holder goes. Every send of a request (a redirect repeats it) reads the file from its
// start; the descriptor's own offset is never used. Any thread.
class FormFile {
 public:
  // Takes ownership of `fd`, open for reading.
  explicit FormFile(int fd) : fd_(fd) {}
  ~FormFile();
  FormFile(const FormFile&) = delete;
  FormFile& operator=(const FormFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One part of a multipart/form-data upload: in-memory bytes or an opened file.
struct FormPart {
  std::string name;
  std::variant<std::string, std::shared_ptr<const FormFile>> content;
  std::optional<std::string> file_name{};     // sent as the part's filename
  std::optional<std::string> content_type{};  // the part's Content-Type
};

struct HttpRequest {
  Method method = Method::kGet;
  std::string url;  // absolute, query included
  // Credential headers (`X-API-TOKEN`, `Authorization`, `Cookie`) go only to the origin
  // they were meant for: a redirect to another scheme, host or port drops them.
  HeaderList headers{};
  // The request body; exclusive with `form`. No Content-Type is added for it.
  std::optional<std::string> body{};
  // A multipart/form-data body; the client sets its Content-Type with the boundary.
  std::optional<std::vector<FormPart>> form{};
  // The request goes to a server the user chose to trust: when the client accepts
  // self-signed certificates, it accepts them for this request (not for a redirect to
  // another origin). Requests that leave it false are always fully checked.
  bool may_accept_self_signed = false;
  // No limit on the whole exchange (uploads of large files); the connect time-out and the
  // idle time-out (no progress either way) still apply.
  bool unbounded = false;
};

// The largest reply body `read_all` holds in memory, and the longest line a line reader
// accepts from a streamed reply.
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;
inline constexpr std::size_t kMaxLineBytes = 4u << 20;

// Where the bytes of a reply body come from; implemented by each client.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece of the body, or nothing at its end. Resumes on the caller's executor.
  virtual Task<BodyResult<std::optional<std::string>>> next() = 0;
};

class HttpBody {
 public:
  HttpBody() = default;
  explicit HttpBody(std::unique_ptr<BodySource> source) : source_(std::move(source)) {}

  // The next piece (never empty), or nothing once the body has ended.
  Task<BodyResult<std::optional<std::string>>> next();
  // The rest of the body. A body longer than `limit` bytes fails with kTooLarge (the
  // transfer is aborted). REQUIRES: not mixed with a pending `next`.
  Task<BodyResult<std::string>> read_all(std::size_t limit = kMaxBodyBytes);

 private:
  std::unique_ptr<BodySource> source_;
};

// Splits a streamed body into lines as they complete, each with its "\n" (the last one
// without, when the body does not end in one). A line longer than `max_line` bytes fails
// with kTooLarge, so a server cannot make the reader hold an endless line. One task at a
// time; the body must outlive the reader.
class LineReader {
 public:
  explicit LineReader(HttpBody& body, std::size_t max_line = kMaxLineBytes)
      : body_(body), max_line_(max_line) {}
  // The next line, or nothing at the end of the body. Resumes on the caller's executor;
  // honours cancellation as `HttpBody::next` does.
  Task<BodyResult<std::optional<std::string>>> next_line();

 private:
  TransportError too_long() const;

  HttpBody& body_;
  std::size_t max_line_;
  std::string pending_;
  std::size_t start_ = 0;    // where the next line begins in pending_
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no "\n"
  bool ended_ = false;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HeaderList headers;  // the final reply's headers, in arrival order
  std::string url;     // the final URL, after redirects
  HttpBody body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends `request`; fails with SendError (its transport error as source) or
  // ConnectionTimeout. Any status is a success here.
  virtual Task<HttpResult<HttpResponse>> send(HttpRequest request) = 0;
};

}  // namespace vimo::http
