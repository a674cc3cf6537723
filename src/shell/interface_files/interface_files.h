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
// program's address of local files the core handed to the page (icons). Pictures, styles
// and view-extension frames may come from the web; scripts only from the program itself,
// no plug-in objects, no other base address, and connections only to the program (its
// own origin, the bridge, the loopback host): the page reaches servers only through the core.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' asset: vimo-asset: http: https: ipc: blob: data:; "
    "script-src 'self'; object-src 'none'; base-uri 'self'; "
    "connect-src 'self' ipc: http://127.0.0.1:*";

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
// "http://host/path" address). Routes fall back to the page: <path>.html, then
// <path>/index.html, then /index.html. A missing file (under /assets/, or any name whose
// last segment has an extension other than .html) is an error (not found), never the
// page, which would otherwise be run as a script or read as a style.
std::expected<InterfaceResponse, std::string> answer_interface_request(
    const InterfaceFileTable& table, std::string_view address);

// The content type of `body` served for `requested_path`: a known file signature first,
// then the extension of the requested path.
std::string_view interface_content_type(std::string_view requested_path, std::string_view body);

// The table built into this program.
const InterfaceFileTable& embedded_interface_files();

}  // namespace vimo::shell
