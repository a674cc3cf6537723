/*
 * Turns JSON into Extension records and back, and puts their text on disk. Each reader first does
 * the typed read, which decides success and the error text; only then does a second walk over the
 * generic JSON value copy undeclared members into unknown_members, level by level through the
 * nested lists. The file reader gathers all bytes before parsing, and the file writer builds all
 * its text before replacing anything.
 */
#include "src/extension/model/manifest_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "lib/common/error_chain.h"
#include "src/common/extension/json_forms.h"
#include "src/os/files/atomic_file.h"
#include "src/util/version/version.h"

namespace vimo::extension {

namespace {

// Taken from the record's own field list at compile time, so a newly declared field stops being
// collected as unknown without a change here.
constexpr auto kKnownKeys =
    json::detail::field_names(json_record(std::type_identity<Extension>{}).fields);

bool is_known_key(std::string_view key) {
  for (std::string_view k : kKnownKeys) {
    if (k == key) return true;
  }
  return false;
}

using SubList = std::optional<std::vector<Extension>> Extension::*;
// Ties a nested list's key in the object form to its zero-based index in the array form and to the
// member it was read into.
struct SubListSlot {
  std::string_view key;
  std::size_t position;
  SubList member;
};
// The positions must follow the record's field order. After a reordering, the walk would pair a
// list with the wrong source array or skip it.
constexpr std::array<SubListSlot, 4> kSubLists = {{
    {"commands", 9, &Extension::commands},
    {"scripts", 10, &Extension::scripts},
    {"quicklinks", 11, &Extension::quicklinks},
    {"views", 12, &Extension::views},
}};

// Declared ahead because it and collect_in_list call each other, once per nesting level.
void collect_unknown_members(const json::Value& source, Extension& out);

void collect_in_list(const json::Value* source, std::optional<std::vector<Extension>>& list) {
  const json::Array* items = source != nullptr ? source->if_array() : nullptr;
  // Items are paired by index, so a source that is absent, null or of another length is passed
  // over.
  if (items == nullptr || !list || items->size() != list->size()) return;
  for (std::size_t i = 0; i < items->size(); ++i) collect_unknown_members((*items)[i], (*list)[i]);
}

// Fills unknown_members of `out` and of its sub-extensions from the value `out` was read from.
void collect_unknown_members(const json::Value& source, Extension& out) {
  if (const json::Object* members = source.if_object()) {
    for (const json::Member& m : *members) {
      if (!is_known_key(m.key)) out.unknown_members.insert_or_assign(m.key, m.value);
    }
    for (const SubListSlot& slot : kSubLists)
      collect_in_list(members->find(slot.key), out.*slot.member);
  } else if (const json::Array* items = source.if_array()) {
    // The array form has no keys and so no unknown members of its own, but its nested lists may
    // hold objects that do. The bound check covers arrays that end before a slot.
    for (const SubListSlot& slot : kSubLists) {
      if (slot.position < items->size())
        collect_in_list(&(*items)[slot.position], out.*slot.member);
    }
  }
}

json::Result<Extension> from_value(const json::Value& value) {
  auto extension = json::from_value<Extension>(value);
  if (extension) collect_unknown_members(value, *extension);
  return extension;
}

// Closes the descriptor on every way out of the scope, exceptions included. Copying is deleted
// because two owners would close the same descriptor twice.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

json::Result<Extension> deserialize_extension_from_value(const json::Value& value) {
  return from_value(value);
}

json::Result<Extension> deserialize_extension_from_ipc(const json::Value& value) {
  return from_value(value);
}

json::Result<Extension> parse_extension_from_slice(std::string_view bytes) {
  auto extension = json::from_text<Extension>(bytes);
  if (!extension) return extension;
  // The strict read succeeded, so the text parses; the second pass only recovers the members
  // the record does not declare.
  if (auto value = json::parse(bytes)) collect_unknown_members(*value, *extension);
  return extension;
}

json::Result<Extension> extension_from_reader(int fd) {
  FdCloser closer(fd);
  std::string bytes;
  std::array<char, 4096> buffer;
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal arrived before any data was read, so nothing is lost by trying again.
      if (errno == EINTR) continue;
      return std::unexpected(json::Error::io(std::strerror(errno)));
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return parse_extension_from_slice(bytes);
}

json::Result<QuicklinkLink> quicklink_link_from_argument(const json::Value& value) {
  // Only a string is treated as a template; other kinds go to the record's own reader, which takes
  // the object form.
  if (!value.is_string()) return json::from_value<QuicklinkLink>(value);
  json::ValueSource src(value);
  QuicklinkLink link;
  VIMO_TRY(QuicklinkTemplateCodec::read(src, link));
  return link;
}

void write_extension_json(const Extension& extension, std::string& out) {
  json::Writer w(out, json::Style::kPretty);
  json::write(w, extension);
}

std::string write_extension_json(const Extension& extension) {
  std::string out;
  write_extension_json(extension, out);
  return out;
}

void write_extension_list_json(std::span<const Extension> extensions, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const Extension& e : extensions) json::write(w, e);
  w.end_array();
}

void write_optional_text_list_entry(json::Writer& w, std::string_view key,
                                    const std::optional<std::vector<std::string>>& list) {
  w.key(key);
  json::write(w, list);
}

void write_optional_json_value_entry(json::Writer& w, std::string_view key,
                                     const std::optional<json::Value>& value) {
  w.key(key);
  json::write(w, value);
}

std::string ManifestWriteError::to_string() const {
  return "failed to " + step + " for '" + path.string() + "': " + code.message();
}

std::expected<void, ManifestWriteError> write_extension_file(const std::filesystem::path& path,
                                                             const Extension& extension) {
  auto written = os::replace_file_atomically(path, write_extension_json(extension));
  if (!written) {
    using Step = os::AtomicWriteError::Step;
    const os::AtomicWriteError& e = written.error();
    // Any step other than the two temporary-file ones is worded as "replace".
    std::string step = e.step == Step::kCreateTemporary  ? "create temporary file"
                       : e.step == Step::kWriteTemporary ? "write temporary file"
                                                         : "replace";
    // The error carries the target path, not that of the temporary file.
    return std::unexpected(ManifestWriteError{std::move(step), path, e.code});
  }
  return {};
}

}  // namespace vimo::extension
