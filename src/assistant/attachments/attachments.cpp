/*
 * Implements upload, lookup and deletion of attachments as coroutines over the server HTTP client,
 * each answering a value or an AttachmentError. An upload turns its paths into open form parts,
 * then checks the server and its stored token, and posts the form last, so a refusal at one of
 * these steps sends nothing. The replies of all three calls pass through reply_text, which brings
 * transport failures and non-2xx statuses into one error form. Upload and deletion then decode a
 * typed record, while the lookup parses any JSON value.
 */
#include "src/assistant/attachments/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "lib/common/strings.h"
#include "lib/common/utf8.h"
#include "lib/json/binding.h"
#include "lib/json/writer.h"
#include "src/runtime/offload.h"
#include "src/util/logging/logging.h"

namespace vimo::assistant {

namespace {
// Only `result` is read after decoding, but `_id` is a plain field and must be present too: a
// reply of {"result":"deleted"} alone is a decoding error.
struct DeleteAttachmentResponse {
  std::string _id;
  std::string result;
};

constexpr auto json_record(std::type_identity<DeleteAttachmentResponse>) {
  return json::record<DeleteAttachmentResponse>(
      "struct DeleteAttachmentResponse", json::field("_id", &DeleteAttachmentResponse::_id),
      json::field("result", &DeleteAttachmentResponse::result));
}
}  // namespace

// Stands in the namespace of its type, where argument-dependent lookup through std::type_identity
// finds it. That lookup ignores using-directives, including the implied one of an unnamed
// namespace, so moving this into the block above would hide it.
constexpr auto json_record(std::type_identity<UploadAttachmentResponse>) {
  return json::record<UploadAttachmentResponse>(
      "struct UploadAttachmentResponse",
      json::field("acknowledged", &UploadAttachmentResponse::acknowledged),
      json::field("attachments", &UploadAttachmentResponse::attachments));
}

namespace {

using attachment_error::FileNotFound;
using attachment_error::Io;
using attachment_error::JsonDecodingError;
using attachment_error::NoFilename;
using attachment_error::NonUtf8Filename;
using attachment_error::ServerNotFound;
using http::FormFile;
using http::HttpResponse;
using http::HttpResult;
using File = std::shared_ptr<const FormFile>;

// No leading slash, unlike the paths of the lookup and the deletion; the request still arrives at
// "/attachment/_upload".
constexpr std::string_view kUploadPath = "attachment/_upload";

// Takes the code as an argument instead of reading errno, so callers can also report a code they
// chose: EISDIR gives "Is a directory (os error 21)" on Linux.
std::string os_error(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

AttachmentError request_error(http::HttpRequestError error) {
  return attachment_error::HttpRequestError{std::move(error)};
}

// Opens `path` for an upload: a regular file only (a FIFO or a device could block or never
// end), opened without waiting on a FIFO. Blocking; runs on the blocking pool.
AttachmentResult<File> open_regular_file(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, O_NOCTTY keeps a terminal
  // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, because building the error strings may overwrite errno.
    int error = errno;
    // A missing file, or a missing (or not a) folder on its way.
    if (error == ENOENT || error == ENOTDIR) return std::unexpected(FileNotFound{path});
    return std::unexpected(Io{os_error(error)});
  }
  // The FormFile takes the descriptor before the checks, so the early returns below contain no
  // close of their own.
  auto file = std::make_shared<const FormFile>(fd);
  struct stat st {};
  // Asks the open descriptor, not the path, so the check holds for the very file that is sent even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(Io{os_error(errno)});
  // A read-only open of a directory succeeds, so this case has to be caught here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(Io{os_error(EISDIR)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(Io{"not a regular file"});
  // The flag was wanted for the open alone. It is cleared by writing back the current flags
  // without it, which leaves the others as they were.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(Io{os_error(errno)});
  }
  return file;
}

// The part's file name: the path's last component, which must be UTF-8 and must not hold
// what would break the part's header.
AttachmentResult<std::string> file_name_of(const std::string& path) {
  std::filesystem::path name = std::filesystem::path(path).filename();
  // "dir/" has an empty last component and "dir/.." has "..". In an upload such paths name
  // directories, so open_regular_file has normally refused them before this check.
  if (name.empty() || name == "." || name == "..") return std::unexpected(NoFilename{path});
  std::string text = name.string();
  if (!is_valid_utf8(text)) return std::unexpected(NonUtf8Filename{text});
  // The name goes between double quotes in a header line: a quote would end it early and a line
  // break would start a new line.
  if (text.find_first_of("\r\n\"") != std::string::npos) {
    return std::unexpected(
        Io{"the file name holds a line break or a double quote, which a form cannot carry"});
  }
  return text;
}

Task<AttachmentResult<http::FormPart>> form_part(runtime::Runtime& runtime, std::string path) {
  // The lambda copies `path`, because the name is still derived from it after the open. The result
  // is nested: the outer one is missing when the blocking job was cancelled, the inner one tells
  // how the open went.
  auto opened = co_await runtime::run_blocking(runtime, [path] { return open_regular_file(path); });
  if (!opened) co_return std::unexpected(Io{"the upload was cancelled"});
  if (!*opened) co_return std::unexpected(std::move(opened->error()));
  AttachmentResult<std::string> name = file_name_of(path);
  if (!name) co_return std::unexpected(std::move(name).error());
  co_return http::FormPart{.name = "files", .content = std::move(**opened), .file_name = *name};
}

// Reads a reply as text (2xx only), mapping failures to the attachment error.
Task<AttachmentResult<std::string>> reply_text(HttpResult<HttpResponse> response) {
  if (!response) co_return std::unexpected(request_error(std::move(response).error()));
  // A status outside 2xx comes back as an error as well; a 302, for one, is reported as
  // RequestFailed and its body is never decoded.
  HttpResult<std::string> text = co_await http::get_success_body_text(std::move(*response));
  if (!text) co_return std::unexpected(request_error(std::move(text).error()));
  co_return std::move(*text);
}

// Decodes a whole reply into T. Members that T does not have are ignored, a missing one is a
// JsonDecodingError.
template <class T>
AttachmentResult<T> read_record(const std::string& text) {
  json::Result<T> record = json::from_text<T>(text);
  if (!record) return std::unexpected(JsonDecodingError{record.error().to_string()});
  return std::move(*record);
}

// A token that cannot go into a header as it is: sending it cut or without it would not
// be what the user signed in with.
bool unsendable_token(const std::string& token) {
  // A double quote is legal in a header value, so it is looked for explicitly and not left to the
  // validity check.
  return token.find_first_of("\r\n\"") != std::string::npos || !http::is_valid_header_value(token);
}

}  // namespace

Task<AttachmentResult<UploadAttachmentResponse>> upload_attachment(
    AttachmentServices s, std::string server_id, std::vector<std::string> file_paths) {
  std::vector<http::FormPart> form;
  form.reserve(file_paths.size());
  // Files are opened one after another in the given order, and the first failure ends the upload.
  // With no paths the loop does nothing and a form without parts is still posted.
  for (std::string& path : file_paths) {
    AttachmentResult<http::FormPart> part = co_await form_part(s.runtime, std::move(path));
    if (!part) co_return std::unexpected(std::move(part).error());  // opened files close here
    form.push_back(std::move(*part));
  }
  server::ServerStore& store = s.http.store();
  // Comes after the files, so a missing file sent to an unknown server is reported as
  // FileNotFound.
  if (!store.get_server_by_id(server_id)) co_return std::unexpected(ServerNotFound{server_id});
  // A server without a stored token passes this check and the upload goes on.
  if (auto token = store.get_server_token(server_id);
      token && unsendable_token(token->access_token)) {
    co_return std::unexpected(request_error(http::http_error::SendError{
        {http::TransportError::Kind::kOther,
         "the stored access token cannot be sent in a request header"}}));
  }
  HttpResult<HttpResponse> response =
      co_await s.http.upload(server_id, std::string(kUploadPath), std::move(form));
  // Lifted out of the request error so that callers see the same ServerNotFound as from the check
  // above. The lookup and the deletion leave it wrapped in HttpRequestError.
  if (!response && std::holds_alternative<http::http_error::ServerNotFound>(response.error())) {
    co_return std::unexpected(ServerNotFound{server_id});  // removed in the meantime
  }
  AttachmentResult<std::string> text = co_await reply_text(std::move(response));
  if (!text) co_return std::unexpected(std::move(text).error());
  co_return read_record<UploadAttachmentResponse>(*text);
}

Task<AttachmentResult<json::Value>> get_attachment_by_ids(AttachmentServices s,
                                                          std::string server_id,
                                                          std::vector<std::string> attachments) {
  // Diagnostic lines on the standard output, outside the log; ids only, in debug notation.
  std::string listed;
  for (const std::string& id : attachments) {
    if (!listed.empty()) listed += ", ";
    listed += http::debug_quote(id);
  }
  fmt::print("get_attachment_by_ids server_id: {}\nget_attachment_by_ids attachments: [{}]\n",
             log::escape_controls(server_id), listed);
  // Standard output is fully buffered when it is not a terminal; without the flush the lines could
  // appear much later.
  std::fflush(stdout);
  json::Array ids;
  // Moves the ids out, so this has to follow the listing above.
  for (std::string& id : attachments) ids.emplace_back(std::move(id));
  std::string body = json::to_compact(json::Object{{"attachments", std::move(ids)}});
  AttachmentResult<std::string> text = co_await reply_text(co_await s.http.post(
      std::move(server_id), "/attachment/_search", std::nullopt, std::move(body)));
  if (!text) co_return std::unexpected(std::move(text).error());
  // The text must be exactly one JSON value: " 3 " gives 3, while "{} x" is a decoding error.
  json::Result<json::Value> value = json::parse(*text);
  if (!value) co_return std::unexpected(JsonDecodingError{value.error().to_string()});
  co_return std::move(*value);
}

Task<AttachmentResult<bool>> delete_attachment(AttachmentServices s, std::string server_id,
                                               std::string id) {
  std::string path = "/attachment/";
  // Keeps the id in one path segment: "../att-2?x#y" becomes "..%2Fatt-2%3Fx%23y".
  append_percent_encoded(path, id);
  AttachmentResult<std::string> text = co_await reply_text(
      co_await s.http.delete_(std::move(server_id), std::move(path), std::nullopt, std::nullopt));
  if (!text) co_return std::unexpected(std::move(text).error());
  AttachmentResult<DeleteAttachmentResponse> record = read_record<DeleteAttachmentResponse>(*text);
  if (!record) co_return std::unexpected(std::move(record).error());
  // The comparison is case-sensitive, and another text such as "Deleted" or "not_found" gives
  // false, not an error.
  co_return record->result == "deleted";
}

json::Value upload_response_to_json(const UploadAttachmentResponse& response) {
  return json::to_value(response);
}

}  // namespace vimo::assistant
