// The JSON declaration of Document and its parts for the record binding (lib/json/binding.h).
// Include only in .cpp files that read or write documents through json::from_text /
// from_value / to_text, such as the records that embed a Document (search replies).
#pragma once

#include <type_traits>

#include "lib/json/binding.h"
#include "src/common/document/document.h"
#include "src/common/document/on_opened_json.h"

namespace vimo::common {

constexpr auto json_record(std::type_identity<DataSourceReference>) {
  using R = DataSourceReference;
  return json::record<R>("struct DataSourceReference", json::field("type", &R::type),
                         json::field("name", &R::name), json::field("id", &R::id),
                         json::field("icon", &R::icon));
}

constexpr auto json_record(std::type_identity<RichLabel>) {
  using R = RichLabel;
  return json::record<R>("struct RichLabel", json::field("label", &R::label),
                         json::field("key", &R::key), json::field("icon", &R::icon));
}

constexpr auto json_record(std::type_identity<UserInfo>) {
  using R = UserInfo;
  return json::record<R>("struct UserInfo", json::field("avatar", &R::avatar),
                         json::field("username", &R::username), json::field("userid", &R::userid));
}

constexpr auto json_record(std::type_identity<EditorInfo>) {
  using R = EditorInfo;
  return json::record<R>("struct EditorInfo", json::field("user", &R::user),
                         json::field("timestamp", &R::timestamp));
}

constexpr auto json_record(std::type_identity<Document>) {
  using R = Document;
  using json::field;
  return json::record<R>(
      "struct Document", field("id", &R::id), field("created", &R::created),
      field("updated", &R::updated), field("source", &R::source), field("type", &R::type),
      field("category", &R::category), field("subcategory", &R::subcategory),
      field("categories", &R::categories), field("rich_categories", &R::rich_categories),
      field("title", &R::title), field("summary", &R::summary), field("lang", &R::lang),
      field("content", &R::content), field("icon", &R::icon), field("thumbnail", &R::thumbnail),
      field("cover", &R::cover), field("tags", &R::tags), field("on_opened", &R::on_opened),
      field("url", &R::url), field("size", &R::size), field("metadata", &R::metadata),
      field("payload", &R::payload), field("owner", &R::owner),
      field("last_updated_by", &R::last_updated_by));
}

}  // namespace vimo::common

// Compiled in document.cpp only; the records that hold a Document call into it.
VIMO_JSON_COMPILED_ONCE(common::Document);
