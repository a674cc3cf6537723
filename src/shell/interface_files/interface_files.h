// The interface's files, stored brotli-compressed inside the program, and how a request
// of a web view for one of them is answered.
//
// The table is built once (generated from the interface build, see tools/embed_files)
// and read-only afterwards: any thread may answer requests. Nothing is cached; every
// answer decompresses its file again.
#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vimo::shell {

// The page's security policy, sent with every HTML answer. `vimo-asset:` is the desktop
// program's address of local files the core handed to the page (icons).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' asset: vimo-asset: http: https: ipc: blob: data:";

class InterfaceFileTable {
 public:
  using Stream = std::span<const unsigned char>;

  using Entry = std::pair<std::string_view, Stream>;

  // Keys are borrowed: they must outlive the table (the generated table's are literals).
  InterfaceFileTable(std::initializer_list<Entry> entries)
      : files_(entries.begin(), entries.end()) {}
  explicit InterfaceFileTable(const std::vector<Entry>& entries)
      : files_(entries.begin(), entries.end()) {}

  // The compressed stream stored under `key` ("/index.html"), or null.
  const Stream* find(std::string_view key) const;
  size_t size() const { return files_.size(); }

 private:
  std::unordered_map<std::string_view, Stream> files_;
};

struct InterfaceResponse {
  std::string served_key;  // the table key finally answered
  std::string content_type;
  std::string body;
  std::string content_security_policy;  // empty for anything but HTML
};

// Answers a request address (a path with an optional query and fragment, or a whole
// "http://host/path" address). Routes and unknown names fall back to the page:
// <path>.html, then <path>/index.html, then /index.html; a missing file under /assets/ is
// an error (not found), never the page.
std::expected<InterfaceResponse, std::string> answer_interface_request(
    const InterfaceFileTable& table, std::string_view address);

// The content type of `body` served for `requested_path`: a known file signature first,
// then the extension of the requested path.
std::string_view interface_content_type(std::string_view requested_path, std::string_view body);

// The table built into this program.
const InterfaceFileTable& embedded_interface_files();

}  // namespace vimo::shell
