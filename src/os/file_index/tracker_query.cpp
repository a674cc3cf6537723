#include "src/os/file_index/internal/tracker_query.h"

#include <libtracker-sparql/tracker-sparql.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "src/os/file_index/internal/glib_handles.h"

namespace vimo::os::detail {
namespace {

enum class Kind { kName, kContents };

// The statements hold only constant text and parameter names (~name): every value,
// the user's text above all, is bound. A file's own record lives in the file-system
// graph; what was extracted from its contents (media type, text) hangs off a content
// resource that is stored as the file. The inner query picks the files; only those get
// their media type, which may sit in several graphs (the merge keeps one row per file).
//
// The store's CONTAINS and STRENDS match their argument as a wildcard pattern (a bound
// "*" matches every name), so containment is tested with STRBEFORE and endings with
// SUBSTR, which take the text as it is.
constexpr std::string_view kNameHead = R"(SELECT ?url ?type ?prefix WHERE {
 { SELECT ?file ?url ?name ?prefix WHERE {
  GRAPH tracker:FileSystem { ?file a nfo:FileDataObject ; nie:url ?url ; nfo:fileName ?name . }
  BIND (LCASE(?name) AS ?lname)
  BIND (STRSTARTS(?lname, ~text) AS ?prefix)
  FILTER (?prefix || STRLEN(STRBEFORE(?lname, ~text)) > 0)
)";
constexpr std::string_view kNameTail = R"( } ORDER BY DESC(?prefix) ?name ?url LIMIT ~limit }
 OPTIONAL { ?file nie:interpretedAs ?content . ?content nie:mimeType ?type . }
} ORDER BY DESC(?prefix) ?name ?url)";

// fts:rank is smaller for better matches.
constexpr std::string_view kContentsHead = R"(SELECT ?url ?type ?rank WHERE {
 { SELECT ?content ?url ?name ?rank WHERE {
  ?content fts:match ~phrase ; nie:isStoredAs ?file .
  GRAPH tracker:FileSystem { ?file nie:url ?url ; nfo:fileName ?name . }
  BIND (LCASE(?name) AS ?lname)
  BIND (fts:rank(?content) AS ?rank)
)";
constexpr std::string_view kContentsTail = R"( } ORDER BY ?rank ?name ?url LIMIT ~limit }
 OPTIONAL { ?content nie:mimeType ?type . }
} ORDER BY ?rank ?name ?url)";

// One FILTER line joining one test per value, each naming its own parameter: every "@"
// of `test` becomes ~<prefix><i>. Nothing when there are no values.
std::string filter_line(std::string_view prefix, std::size_t count, std::string_view test,
                        std::string_view join) {
  if (count == 0) return "";
  std::string line = "  FILTER (";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) line += join;
    std::string parameter = "~" + std::string(prefix) + std::to_string(i);
    for (char c : test) {
      if (c == '@') {
        line += parameter;
      } else {
        line += c;
      }
    }
  }
  return line + ")\n";
}

std::string sparql_text(Kind kind, const FileIndexQuery& query) {
  std::string text(kind == Kind::kName ? kNameHead : kContentsHead);
  text += filter_line("folder", query.folders.size(), "STRSTARTS(?url, @)", " || ");
  text += filter_line("excluded", query.excluded.size(), "!STRSTARTS(?url, @)", " && ");
  // The name ends with the type when its last STRLEN(type) characters are the type.
  text += filter_line("type", query.extensions.size(),
                      "SUBSTR(?lname, STRLEN(?lname) - STRLEN(@) + 1) = @", " || ");
  text += kind == Kind::kName ? kNameTail : kContentsTail;
  return text;
}

std::string lower(std::string_view text) {
  GMallocPtr<gchar> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  GMallocPtr<gchar> folded(g_utf8_strdown(valid.get(), -1));
  return folded.get();
}

// The folder as the indexer writes file addresses, ending in a separator so that
// /a/b does not take in /a/bc.
std::string folder_uri(std::string_view path) {
  GObjectPtr<GFile> file(g_file_new_for_path(std::string(path).c_str()));
  GMallocPtr<gchar> uri(g_file_get_uri(file.get()));
  std::string text = uri.get();
  if (!text.ends_with('/')) text += '/';
  return text;
}

// A full-text phrase: inside double quotes every character is literal, so any text is a
// valid phrase once its own double quotes are gone.
std::string phrase(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? ' ' : c;
  return quoted + "\"";
}

// Whether the text holds a letter or digit: the full-text index holds nothing else, and a
// phrase without one would match every document.
bool has_word(std::string_view text) {
  for (const gchar* p = text.data(); p < text.data() + text.size();
       p = g_utf8_find_next_char(p, text.data() + text.size())) {
    if (p == nullptr) break;
    gunichar c = g_utf8_get_char_validated(p, text.data() + text.size() - p);
    if (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) && g_unichar_isalnum(c)) {
      return true;
    }
  }
  return false;
}

template <class Transform>
void bind_strings(TrackerSparqlStatement* statement, std::string_view prefix,
                  const std::vector<std::string>& values, Transform transform) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string name = std::string(prefix) + std::to_string(i);
    tracker_sparql_statement_bind_string(statement, name.c_str(), transform(values[i]).c_str());
  }
}

std::optional<std::string> column_text(TrackerSparqlCursor* cursor, int column) {
  if (tracker_sparql_cursor_get_value_type(cursor, column) == TRACKER_SPARQL_VALUE_TYPE_UNBOUND) {
    return std::nullopt;
  }
  const gchar* text = tracker_sparql_cursor_get_string(cursor, column, nullptr);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::string failure_text(const GError* error) {
  return std::string("the file index failed to answer: ") +
         (error != nullptr ? error->message : "unknown error");
}

FileIndexResult<std::vector<FileIndexHit>> run(TrackerSparqlConnection* connection, Kind kind,
                                               const FileIndexQuery& query, GCancellable* cancel) {
  std::string sparql = sparql_text(kind, query);
  GErrorPtr error;
  GObjectPtr<TrackerSparqlStatement> statement(
      tracker_sparql_connection_query_statement(connection, sparql.c_str(), cancel, error.out()));
  if (!statement) return std::unexpected(failure_text(error.get()));
  std::string text = lower(query.text);
  if (kind == Kind::kName) {
    tracker_sparql_statement_bind_string(statement.get(), "text", text.c_str());
  } else {
    tracker_sparql_statement_bind_string(statement.get(), "phrase", phrase(text).c_str());
  }
  tracker_sparql_statement_bind_int(statement.get(), "limit",
                                    static_cast<gint64>(std::min<std::uint64_t>(
                                        query.limit, std::numeric_limits<gint64>::max())));
  bind_strings(statement.get(), "folder", query.folders, folder_uri);
  bind_strings(statement.get(), "excluded", query.excluded, folder_uri);
  bind_strings(statement.get(), "type", query.extensions,
               [](const std::string& type) { return "." + lower(type); });

  GObjectPtr<TrackerSparqlCursor> cursor(
      tracker_sparql_statement_execute(statement.get(), cancel, error.out()));
  if (!cursor) return std::unexpected(failure_text(error.get()));
  std::vector<FileIndexHit> hits;
  while (tracker_sparql_cursor_next(cursor.get(), cancel, error.out())) {
    std::optional<std::string> url = column_text(cursor.get(), 0);
    if (!url) continue;
    GMallocPtr<gchar> path(g_filename_from_uri(url->c_str(), nullptr, nullptr));
    if (!path) continue;  // not a local file
    FileIndexHit hit{path.get(), column_text(cursor.get(), 1)};
    if (kind == Kind::kName) {
      hit.name_match = true;
      hit.name_prefix = tracker_sparql_cursor_get_boolean(cursor.get(), 2);
    } else {
      hit.text_rank = std::max(0.0, -tracker_sparql_cursor_get_double(cursor.get(), 2));
    }
    hits.push_back(std::move(hit));
  }
  if (error) return std::unexpected(failure_text(error.get()));
  return hits;
}

}  // namespace

FileIndexResult<std::vector<FileIndexHit>> find_files(TrackerSparqlConnection* connection,
                                                      const FileIndexQuery& query,
                                                      std::stop_token stop) {
  GCancellableOnStop cancel(std::move(stop));
  auto by_name = run(connection, Kind::kName, query, cancel.get());
  if (!by_name) return by_name;
  std::vector<FileIndexHit> merged;
  // A file with several media types gives several rows; the first stands for it.
  std::map<std::string, std::size_t> position;
  auto add = [&](FileIndexHit& hit) {
    auto [at, fresh] = position.try_emplace(hit.path, merged.size());
    if (fresh) {
      merged.push_back(std::move(hit));
      return;
    }
    FileIndexHit& known = merged[at->second];
    known.text_rank = std::max(known.text_rank, hit.text_rank);
    if (!known.media_type) known.media_type = std::move(hit.media_type);
  };
  for (FileIndexHit& hit : *by_name) add(hit);
  if (query.match == FileMatch::kNameAndContents && has_word(query.text)) {
    auto by_contents = run(connection, Kind::kContents, query, cancel.get());
    if (!by_contents) return by_contents;
    for (FileIndexHit& hit : *by_contents) add(hit);
  }
  return merged;
}

}  // namespace vimo::os::detail
