// Attachments: files the user attaches to a chat message, stored on a server. The upload
// sends local files as one multipart form and answers the ids the server gave them; the
// lookup and the deletion pass ids through.
//
// The upload opens every file (on the blocking pool) before it looks the server up or
// sends anything, refuses what is not a regular file, and streams the files while the body
// goes out (chunked, never held whole). It goes through the server's requests (its token,
// its certificate setting) with connect and idle time-outs but no limit on the whole
// exchange. A file name or stored token holding CR, LF or a double quote is refused before
// anything is sent. Ids in a path are one percent-encoded segment. Nothing of a file's
// content is logged.
//
// Every function may run on any task at once; coroutines resume on the caller's executor
// and honour cancellation as the server requests do.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "lib/json/value.h"
#include "src/assistant/attachments/attachment_error.h"
#include "src/dispatch/command_table.h"
#include "src/runtime/runtime.h"
#include "src/server/http_client.h"

namespace vimo::assistant {

using runtime::Task;
template <class T>
using AttachmentResult = std::expected<T, AttachmentError>;

struct AttachmentServices {
  runtime::Runtime& runtime;  // its blocking pool opens the files
  server::HttpClient& http;
};

// The server's answer to an upload.
struct UploadAttachmentResponse {
  bool acknowledged = false;
  std::vector<std::string> attachments;
};

// POST "attachment/_upload": one part "files" per path, in order, named by the path's last
// component.
Task<AttachmentResult<UploadAttachmentResponse>> upload_attachment(
    AttachmentServices s, std::string server_id, std::vector<std::string> file_paths);

// POST "/attachment/_search" with {"attachments": [ids]}; the reply as any JSON value.
Task<AttachmentResult<json::Value>> get_attachment_by_ids(AttachmentServices s,
                                                          std::string server_id,
                                                          std::vector<std::string> attachments);

// DELETE "/attachment/<id>"; true when the server's `result` is exactly "deleted".
Task<AttachmentResult<bool>> delete_attachment(AttachmentServices s, std::string server_id,
                                               std::string id);

json::Value upload_response_to_json(const UploadAttachmentResponse& response);

// `upload_attachment`, `get_attachment_by_ids`, `delete_attachment`. The services outlive
// the table.
void register_attachment_commands(dispatch::CommandTable& table, AttachmentServices services);

}  // namespace vimo::assistant
