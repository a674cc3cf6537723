/*
 * Turns the address of a web request into one stored brotli stream and the headers that go with
 * it. answer_interface_request reduces the address to a path, decodes it, normalizes it to a table
 * key and looks that up. A route that misses goes through the page fallbacks, while a missing file
 * ends there as an error. The stream found is then decompressed and typed from its content and the
 * requested path. No state is kept between calls and the table is only read.
 */
#include "src/shell/interface_files/interface_files.h"

#include <brotli/decode.h>

#include <array>
#include <vector>

#include "lib/common/utf8.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::interface_files");

namespace vimo::shell {
namespace {

constexpr std::string_view kAssetsFolder = "/assets/";

std::string_view strip_origin_query_fragment(std::string_view address) {
  if (size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
    size_t slash = address.find('/');
    address = slash == std::string_view::npos ? std::string_view() : address.substr(slash);
  }
  // With neither mark present, find_first_of gives npos and substr keeps the whole text.
  size_t end = address.find_first_of("?#");
  return address.substr(0, end);
}

// The value 0 to 15 of a hex digit in either case, or -1, which percent_decode uses as its test
// for a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string bytes;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist and be valid, otherwise the percent sign is copied as it stands:
    // "%zz" and a trailing "%4" stay unchanged. "%69" gives 6 * 16 + 9 = 105, the letter i.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  // Done on the whole result and not per escape, because one character can span several of them,
  // as in "%C3%A9".
  return to_valid_utf8(bytes);
}

// "/" followed by the path's components; empty and "." components are dropped.
std::string key_of(std::string_view path) {
  std::string key;
  size_t start = 0;
  // The `<=` lets an empty path or a trailing slash yield one last empty part, which is dropped.
  // "//assets//./a.js" becomes "/assets/a.js"; a ".." part is kept as an ordinary name.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (!part.empty() && part != ".") key += "/" + std::string(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return key.empty() ? "/" : key;
}

std::expected<std::string, std::string> decompress(InterfaceFileTable::Stream stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected("cannot create a brotli decoder");
  std::string out;
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  std::array<uint8_t, 64 * 1024> buffer;
  BrotliDecoderResult result;
  // The first call already has the whole input, so only a full output buffer is a reason to go
  // round again. A stream that ends too early asks for more input, which leaves the loop and is
  // reported as damaged.
  do {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Freed before the result is judged, so that the error return releases the decoder too.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected("damaged brotli stream");
  return out;
}

}  // namespace

const InterfaceFileTable::Stream* InterfaceFileTable::find(std::string_view key) const {
  // The pointer refers to the map's own element, so it is valid only while the table lives.
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : &it->second;
}

std::string_view interface_content_type(std::string_view requested_path, std::string_view body) {
  struct Signature {
    std::string_view magic;
    size_t offset;
    std::string_view type;
  };
  // The icon signature gives its length because a view built from a plain literal would end at the
  // first zero byte. WEBP stands at offset 8, after "RIFF" and a four-byte size.
  static constexpr std::array<Signature, 9> kSignatures{{
      {"\x89PNG\r\n\x1a\n", 0, "image/png"},
      {"\xFF\xD8\xFF", 0, "image/jpeg"},
      {"GIF8", 0, "image/gif"},
      {"WEBP", 8, "image/webp"},
      {std::string_view("\0\0\1\0", 4), 0, "image/vnd.microsoft.icon"},
      {"BM", 0, "image/bmp"},
      {"wOFF", 0, "application/font-woff"},
      {"wOF2", 0, "application/font-woff"},
      {"%PDF", 0, "application/pdf"},
  }};
  for (const Signature& s : kSignatures) {
    // The length test comes first: substr throws when the offset lies beyond the end of a short
    // body.
    if (body.size() >= s.offset + s.magic.size() &&
        body.substr(s.offset, s.magic.size()) == s.magic &&
        (s.offset == 0 || body.starts_with("RIFF"))) {
      return s.type;
    }
  }
  // The dot is sought in the whole path, so "/a.b/c" yields "b/c", which matches no entry and ends
  // as text/html.
  size_t dot = requested_path.rfind('.');
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : requested_path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension{{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const auto& [known, type] : kByExtension) {
    if (ext == known) return type;
  }
  return "text/html";
}

// Whether the last segment of `path` has an extension other than .html: it names a file,
// not a route of the page.
namespace {
bool names_a_file(std::string_view path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the last
  // segment.
  std::string_view last = path.substr(path.rfind('/') + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return last.substr(dot) != ".html";
}
}  // namespace

std::expected<InterfaceResponse, std::string> answer_interface_request(
    const InterfaceFileTable& table, std::string_view address) {
  std::string_view raw = strip_origin_query_fragment(address);
  // Makes "/docs/" the same request as "/docs", and "/" an empty path, which becomes index.html
  // below.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  std::string key = key_of(path);
  const InterfaceFileTable::Stream* stream = table.find(key);
  // The build names the files under /assets itself: a missing one is a stale or wrong
  // reference, and the page in its place would be run as a script or read as a style.
  if (stream == nullptr && (key.starts_with(kAssetsFolder) || names_a_file(path))) {
    LOG_DEBUG("interface file [{}] not found", key);
    return std::unexpected("interface file not found: " + path);
  }
  // A hit on the first lookup leaves at once. Otherwise each step stores the name it tries in
  // `key`, so that `key` names the entry served: "/docs" goes through "/docs.html" to
  // "/docs/index.html".
  for (std::string next :
       {key_of(path + ".html"), key_of(path + "/index.html"), std::string("/index.html")}) {
    if (stream != nullptr) break;
    LOG_DEBUG("interface file [{}] not found, trying [{}]", key, next);
    key = std::move(next);
    stream = table.find(key);
  }
  if (stream == nullptr) {
    LOG_ERROR("interface file [{}] not found and there is no index.html", path);
    return std::unexpected("interface file not found: " + path);
  }

  std::expected<std::string, std::string> body = decompress(*stream);
  if (!body) {
    LOG_ERROR("interface file [{}] cannot be decompressed: {}", key, body.error());
    return std::unexpected(body.error());
  }
  InterfaceResponse response;
  // Typed by the path asked for, not by the key: "/ui/settings" has no extension and gets
  // text/html by default, which suits the page served for it.
  response.content_type = std::string(interface_content_type("/" + path, *body));
  if (key.ends_with(".html"))
    response.content_security_policy = std::string(kContentSecurityPolicy);
  // Moved only after the .html test above has read it.
  response.served_key = std::move(key);
  response.body = std::move(*body);
  return response;
}

}  // namespace vimo::shell
