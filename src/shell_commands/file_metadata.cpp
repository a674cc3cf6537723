/*
 * Builds the JSON description of one local file from two GIO queries. The first looks at the path
 * itself and only tells whether it is a link; the second follows links and supplies the type, size
 * and times. Either query failing ends the call with an error text, so a value is returned only
 * for a file that could be read in both ways. GIO objects are held by Owned and released on each
 * return.
 */
#include "src/shell_commands/file_metadata.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>

namespace vimo::shell {
namespace {

// unique_ptr does not call its deleter for null, so a failed query never reaches g_object_unref,
// which needs a real object.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// Adjacent literals join into the one comma-separated list that GIO expects. An attribute read
// below has to be named here, or the query need not supply it.
constexpr const char* kAttributes = G_FILE_ATTRIBUTE_STANDARD_TYPE
    "," G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_IS_SYMLINK
    "," G_FILE_ATTRIBUTE_TIME_CREATED "," G_FILE_ATTRIBUTE_TIME_CREATED_USEC
    "," G_FILE_ATTRIBUTE_TIME_MODIFIED "," G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC
    "," G_FILE_ATTRIBUTE_TIME_ACCESS "," G_FILE_ATTRIBUTE_TIME_ACCESS_USEC;

// Milliseconds since the epoch of one of the file's times, when the file system has it.
void add_time(json::Object& out, std::string_view key, GFileInfo* info, const char* seconds,
              const char* micros) {
  if (!g_file_info_has_attribute(info, seconds)) return;
  // Whole seconds become milliseconds and the microseconds are cut down to them: 1700000000 s and
  // 250999 us give 1700000000250.
  auto ms = static_cast<int64_t>(g_file_info_get_attribute_uint64(info, seconds)) * 1000 +
            g_file_info_get_attribute_uint32(info, micros) / 1000;
  out.insert_or_assign(std::string(key), json::Value(ms));
}

}  // namespace

// "a.tar.gz" gives "gz", while "name." and ".profile" both give an empty text.
std::string file_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(name.substr(dot + 1));
}

std::expected<json::Value, std::string> file_metadata(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    return std::unexpected(fmt::format("not an absolute path: {}", path));
  }
  Owned<GFile> file(g_file_new_for_path(path.c_str()));
  // Stat the link itself first, to tell links apart; then describe what it points to.
  GError* error = nullptr;
  Owned<GFileInfo> own(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_IS_SYMLINK,
                                         G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error));
  if (!own) {
    std::string why = error != nullptr ? error->message : "unknown error";
    // Frees the error and sets the pointer back to null; the message was copied beforehand because
    // it belongs to the error.
    g_clear_error(&error);
    return std::unexpected(fmt::format("cannot read the metadata of {}: {}", path, why));
  }
  // `error` is still null here, as GIO requires, since the first query succeeded. A link whose
  // target is gone passes the first query and fails in this one.
  Owned<GFileInfo> info(
      g_file_query_info(file.get(), kAttributes, G_FILE_QUERY_INFO_NONE, nullptr, &error));
  if (!info) {
    std::string why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(fmt::format("cannot read the metadata of {}: {}", path, why));
  }
  // The name comes from the path given, so a link keeps its own name although its size and type
  // are the target's. GLib allocates the text, hence the copy and the g_free.
  gchar* base = g_path_get_basename(path.c_str());
  std::string name = base;
  g_free(base);
  GFileType type = g_file_info_get_file_type(info.get());
  json::Object out;
  out.insert_or_assign("name", json::Value(name));
  out.insert_or_assign("path", json::Value(path));
  out.insert_or_assign("extname", json::Value(file_extension(name)));
  out.insert_or_assign("size", json::Value(static_cast<int64_t>(g_file_info_get_size(info.get()))));
  // Both flags are false for anything that is neither a regular file nor a folder, such as a
  // socket.
  out.insert_or_assign("isFile", json::Value(type == G_FILE_TYPE_REGULAR));
  out.insert_or_assign("isDir", json::Value(type == G_FILE_TYPE_DIRECTORY));
  // Taken from the first query: the second one followed the link and would describe the target.
  out.insert_or_assign("isSymlink",
                       json::Value(static_cast<bool>(g_file_info_get_is_symlink(own.get()))));
  // A constant, because a missing file has already left with an error.
  out.insert_or_assign("isExist", json::Value(true));
  add_time(out, "createdAt", info.get(), G_FILE_ATTRIBUTE_TIME_CREATED,
           G_FILE_ATTRIBUTE_TIME_CREATED_USEC);
  add_time(out, "modifiedAt", info.get(), G_FILE_ATTRIBUTE_TIME_MODIFIED,
           G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC);
  add_time(out, "accessedAt", info.get(), G_FILE_ATTRIBUTE_TIME_ACCESS,
           G_FILE_ATTRIBUTE_TIME_ACCESS_USEC);
  return json::Value(std::move(out));
}

}  // namespace vimo::shell
