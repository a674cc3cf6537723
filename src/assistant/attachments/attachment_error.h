// AttachmentError: the failures of the attachment commands, and their JSON form for the
// interface: {"<Variant>": {"<field>": value}}. Plain values; any thread.
#pragma once

#include <string>
#include <variant>

#include "lib/json/value.h"
#include "src/common/http/http_error.h"

namespace vimo::assistant {

namespace attachment_error {
// The file does not exist (nor a folder on its path). `file` as the caller wrote it.
struct FileNotFound {
  std::string file;
};
// The file cannot be read for another reason (a folder, no access, not a regular file);
// `source` is the system's text with its number.
struct Io {
  std::string source;
};
// The path has no last component to name the file by.
struct NoFilename {
  std::string file;
};
// The last component is not valid UTF-8 (its raw bytes).
struct NonUtf8Filename {
  std::string filename;
};
struct ServerNotFound {
  std::string id;
};
struct HttpRequestError {
  http::HttpRequestError source;
};
// The reply is not the JSON expected; `source` is the reader's error text.
struct JsonDecodingError {
  std::string source;
};
}  // namespace attachment_error

using AttachmentError =
    std::variant<attachment_error::FileNotFound, attachment_error::Io, attachment_error::NoFilename,
                 attachment_error::NonUtf8Filename, attachment_error::ServerNotFound,
                 attachment_error::HttpRequestError, attachment_error::JsonDecodingError>;

// The JSON form. A file name that is not UTF-8 is written as {"Unix": [its bytes]}.
json::Value attachment_error_to_json(const AttachmentError& error);

}  // namespace vimo::assistant
