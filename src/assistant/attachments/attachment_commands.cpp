/*
 * Connects the attachment operations to the command table. Each handler takes its arguments out of
 * `args` and starts a coroutine that owns them, awaits the operation, and gives the result to
 * `reply` with a small function that turns the success value into JSON.
 */
#include "src/assistant/attachments/attachments.h"

namespace vimo::assistant {
namespace {

using dispatch::CommandArgs;
using dispatch::HandlerResult;
using Strings = std::vector<std::string>;

// The error path is the same for all three commands; only the success type `T` differs, so
// `to_json` is supplied by the caller. It receives `*result` as an lvalue.
template <class T, class F>
HandlerResult reply(AttachmentResult<T> result, F to_json) {
  if (!result) return std::unexpected(attachment_error_to_json(result.error()));
  return to_json(*result);
}

Task<HandlerResult> upload(AttachmentServices s, std::string server_id, Strings paths) {
  co_return reply(co_await upload_attachment(s, std::move(server_id), std::move(paths)),
                  [](const UploadAttachmentResponse& r) { return upload_response_to_json(r); });
}

Task<HandlerResult> lookup(AttachmentServices s, std::string server_id, Strings ids) {
  // Taking a mutable reference lets the JSON be moved out of `result`, which `reply` owns, instead
  // of copied.
  co_return reply(co_await get_attachment_by_ids(s, std::move(server_id), std::move(ids)),
                  [](json::Value& v) { return std::move(v); });
}

Task<HandlerResult> remove(AttachmentServices s, std::string server_id, std::string id) {
  // The success value is a plain flag, sent as a JSON boolean.
  co_return reply(co_await delete_attachment(s, std::move(server_id), std::move(id)),
                  [](bool deleted) { return json::Value(deleted); });
}

}  // namespace

void register_attachment_commands(dispatch::CommandTable& table, AttachmentServices s) {
  table.add_async("upload_attachment", [s](CommandArgs& args) {
    auto server_id = args.get<std::string>("serverId");
    auto paths = args.get<Strings>("filePaths");
    return upload(s, std::move(server_id), std::move(paths));
  });
  table.add_async("get_attachment_by_ids", [s](CommandArgs& args) {
    auto server_id = args.get<std::string>("serverId");
    auto ids = args.get<Strings>("attachments");
    return lookup(s, std::move(server_id), std::move(ids));
  });
  table.add_async("delete_attachment", [s](CommandArgs& args) {
    auto server_id = args.get<std::string>("serverId");
    auto id = args.get<std::string>("id");
    return remove(s, std::move(server_id), std::move(id));
  });
}

}  // namespace vimo::assistant
