// The query-source interface: everything the search box can find comes from a
// `SearchSource` (installed applications, files, the calculator, extensions, the extension
// store, each usable server). `QuerySource` describes a source, `SearchQuery` is what one
// search takes and `QueryResponse` what it gives; a failed search is a `QuerySourceError`.
//
// Sources are held through shared handles and used from any thread of the runtime, by
// several searches at once: both operations are const and must tolerate concurrent calls.
// A source gets what it needs (runtime, HTTP client, server record) when it is built.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/common/document/document.h"
#include "src/runtime/runtime.h"

namespace vimo::search {

// Descriptor of a source: `type` is "local" for the sources built into the program and
// "vimo-servers" for a remote server; `id` is unique within the registry.
struct QuerySource {
  std::string type;
  std::string id;
  std::string name;
  friend bool operator==(const QuerySource&, const QuerySource&) = default;
  friend auto operator<=>(const QuerySource&, const QuerySource&) = default;
};

inline constexpr std::string_view kLocalSourceType = "local";
inline constexpr std::string_view kServerSourceType = "vimo-servers";

struct SearchQuery {
  std::uint64_t from = 0;  // leading hits of the ranking to skip
  std::uint64_t size = 0;  // hits wanted
  // The search box's query-string parameters; `query` holds the user's text. Sources read
  // the keys they understand and ignore the rest.
  std::map<std::string, std::string> query_strings;
};

struct QueryResponse {
  QuerySource source;
  std::vector<std::pair<common::Document, double>> hits;  // (document, score)
  std::uint64_t total_hits = 0;                           // may exceed hits.size()
};

// The failure of one source's search. Display texts:
//   kHttpRequestError  "HTTP request error"               cause: the request's error chain
//   kDecodeError       "failed to decode query response"  cause: the decoding error
//   kTimeout           "search operation timed out"
//   kInternalError     "an internal error occurred: '<text>'"
struct QuerySourceError {
  enum class Kind { kHttpRequestError, kDecodeError, kTimeout, kInternalError };

  Kind kind = Kind::kInternalError;
  std::string text;  // kInternalError: the text
  // kHttpRequestError of the failed-status kind: the status the server answered.
  std::optional<std::uint16_t> failed_status;
  // The display texts of the causes, nearest first (the server's request error and what
  // caused it; the decoding error).
  std::vector<std::string> causes;

  static QuerySourceError http_request(std::optional<std::uint16_t> failed_status,
                                       std::vector<std::string> causes);
  static QuerySourceError decode(std::string decoding_error);
  static QuerySourceError timeout();
  static QuerySourceError internal(std::string text);

  std::string to_string() const;
  // The single-line chain: "'<display>'", then ", caused by: ['<c1>' '<c2>']" with causes.
  std::string chain_text() const;
};

template <class T>
using SourceResult = std::expected<T, QuerySourceError>;

class SearchSource {
 public:
  virtual ~SearchSource() = default;

  // A new descriptor, computed on every call. Must not touch the registry.
  virtual QuerySource get_type() const = 0;

  // Runs one search. Resumes on the caller's executor. Should honour cancellation of the
  // awaiting task (the federated search cancels sources that run out of time); a source
  // that does not is still abandoned at the time limit, but keeps running until it ends.
  virtual runtime::Task<SourceResult<QueryResponse>> search(SearchQuery query) const = 0;
};

}  // namespace vimo::search
