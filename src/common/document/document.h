// Document: the record of one search hit, shared by every query source, the federated search,
// the servers' search replies and the interface. Every field but `id` is optional and is
// either absent or holds its value; there are no other defaults.
//
// JSON form: an object with all 24 keys in field order (absent values as null), read back
// from that object form or from the positional array form; see document_from_text and
// document_to_json below. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/error.h"
#include "lib/json/value.h"
#include "src/common/document/on_opened.h"

namespace vimo::common {

// The data source a document comes from.
struct DataSourceReference {
  std::optional<std::string> type;
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::string> icon;
  friend bool operator==(const DataSourceReference&, const DataSourceReference&) = default;
};

// One labelled category.
struct RichLabel {
  std::optional<std::string> label;
  std::optional<std::string> key;
  std::optional<std::string> icon;
  friend bool operator==(const RichLabel&, const RichLabel&) = default;
};

// A person.
struct UserInfo {
  std::optional<std::string> avatar;
  std::optional<std::string> username;
  std::optional<std::string> userid;
  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

// The last change of a document.
struct EditorInfo {
  UserInfo user;
  std::optional<std::string> timestamp;
  friend bool operator==(const EditorInfo&, const EditorInfo&) = default;
};

struct Document {
  std::string id;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::optional<DataSourceReference> source;
  std::optional<std::string> type;
  std::optional<std::string> category;
  std::optional<std::string> subcategory;
  std::optional<std::vector<std::string>> categories;
  std::optional<std::vector<RichLabel>> rich_categories;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> lang;
  std::optional<std::string> content;
  std::optional<std::string> icon;
  std::optional<std::string> thumbnail;
  std::optional<std::string> cover;
  std::optional<std::vector<std::string>> tags;
  std::optional<OnOpened> on_opened;
  std::optional<std::string> url;
  std::optional<std::int64_t> size;
  // Unordered maps in meaning; a key given twice in the input keeps its later value.
  std::optional<json::Object> metadata;
  std::optional<json::Object> payload;
  std::optional<UserInfo> owner;
  std::optional<EditorInfo> last_updated_by;
  friend bool operator==(const Document&, const Document&) = default;
};

// Reads a document from JSON text (object or positional form). Fails with the reader's
// error and its position; no partial document is produced.
json::Result<Document> document_from_text(std::string_view text);
// The same rules on a parsed value (no position in the error).
json::Result<Document> document_from_value(const json::Value& value);
// The compact JSON form: all 24 keys in field order, null for every absent value.
std::string document_to_json(const Document& document);
json::Value document_to_value(const Document& document);

}  // namespace vimo::common
