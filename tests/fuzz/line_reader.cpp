// The line reader of streamed replies. The first input byte sets the line limit, the second
// how the rest (the body) arrives in pieces and whether the transfer then fails. The lines
// read are the body cut after each line feed, none longer than the limit; a line over the
// limit, or the transfer's failure, ends the reading with that error.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/common/http/http_client.h"
#include "tests/fuzz/fuzz_check.h"

using namespace vimo;

namespace {

namespace asio = boost::asio;

class PieceSource : public http::BodySource {
 public:
  PieceSource(std::string_view body, unsigned seed, bool fail)
      : body_(body), state_(seed), fail_(fail) {}

  runtime::Task<http::BodyResult<std::optional<std::string>>> next() override {
    if (body_.empty()) {
      if (fail_) {
        co_return std::unexpected(
            http::TransportError{http::TransportError::Kind::kConnect, "connection reset"});
      }
      co_return std::optional<std::string>();
    }
    state_ = state_ * 1103515245u + 12345u;
    std::size_t n = std::min<std::size_t>(body_.size(), 1 + (state_ >> 16) % 40);
    std::string piece(body_.substr(0, n));
    body_.remove_prefix(n);
    co_return std::optional<std::string>(std::move(piece));
  }

 private:
  std::string_view body_;
  unsigned state_;
  bool fail_;
};

struct Outcome {
  std::vector<std::string> lines;
  std::optional<http::TransportError> error;
};

runtime::Task<Outcome> read_lines(std::string_view body, unsigned seed, bool fail,
                                  std::size_t max_line) {
  http::HttpBody stream(std::make_unique<PieceSource>(body, seed, fail));
  http::LineReader reader(stream, max_line);
  Outcome out;
  for (;;) {
    auto line = co_await reader.next_line();
    if (!line) {
      out.error = std::move(line).error();
      co_return out;
    }
    if (!*line) co_return out;
    out.lines.push_back(std::move(**line));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t max_line = 1 + data[0] % 64;
  unsigned seed = data[1] >> 1;
  bool fail = data[1] & 1;
  std::string_view body = fuzz::as_text(data + 2, size - 2);

  asio::io_context io;
  std::optional<Outcome> outcome;
  asio::co_spawn(io, read_lines(body, seed, fail, max_line), [&](std::exception_ptr e, Outcome o) {
    VIMO_FUZZ_CHECK(!e);
    outcome = std::move(o);
  });
  io.run();
  VIMO_FUZZ_CHECK(outcome.has_value());

  std::string joined;
  for (std::size_t i = 0; i < outcome->lines.size(); ++i) {
    const std::string& line = outcome->lines[i];
    VIMO_FUZZ_CHECK(!line.empty());
    std::size_t nl = line.find('\n');
    // Every line but a last one without a line feed ends at its only line feed.
    VIMO_FUZZ_CHECK(nl == line.size() - 1 ||
                    (nl == std::string::npos && i + 1 == outcome->lines.size()));
    VIMO_FUZZ_CHECK(line.size() - (nl == std::string::npos ? 0 : 1) <= max_line);
    joined += line;
  }
  VIMO_FUZZ_CHECK(body.starts_with(joined));
  std::string_view rest = body.substr(joined.size());
  std::size_t next_line = std::min(rest.find('\n'), rest.size());
  if (!outcome->error) {
    VIMO_FUZZ_CHECK(rest.empty());
  } else if (outcome->error->kind == http::TransportError::Kind::kTooLarge) {
    VIMO_FUZZ_CHECK(next_line > max_line);
  } else {
    // The transfer failed: only the unfinished last line is lost.
    VIMO_FUZZ_CHECK(fail);
    VIMO_FUZZ_CHECK(rest.find('\n') == std::string_view::npos);
    VIMO_FUZZ_CHECK(next_line <= max_line);
  }
  return 0;
}
