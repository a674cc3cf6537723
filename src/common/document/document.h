// Document: the record of one search hit, shared by every query source, the federated search
// and the interface. Only the fields the extension hits fill are here so far (id, source,
// category, title, icon, on_opened, url); the remaining fields and the record's JSON form
// join with the federated search. Plain values; any thread.
#pragma once

#include <optional>
#include <string>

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

struct Document {
  std::string id;
  std::optional<DataSourceReference> source;
  std::optional<std::string> category;
  std::optional<std::string> title;
  std::optional<std::string> icon;
  std::optional<OnOpened> on_opened;
  std::optional<std::string> url;
  friend bool operator==(const Document&, const Document&) = default;
};

}  // namespace vimo::common
