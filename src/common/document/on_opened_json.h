// The JSON declaration of OnOpened for the record binding (lib/json/binding.h). Include only
// in .cpp files that read or write OnOpened through json::from_value / from_text / to_text,
// such as the command dispatcher for the `onOpened` argument of `open`.
#pragma once

#include <type_traits>

#include "lib/json/binding.h"
#include "src/common/document/on_opened.h"
#include "src/common/extension/json_forms.h"

namespace vimo::json {
template <>
struct Codec<common::OnOpenedApplication>;
template <>
struct Codec<common::OnOpenedDocument>;
}  // namespace vimo::json

namespace vimo::common {

constexpr auto json_record(std::type_identity<OnOpenedApplication>) {
  return json::record<OnOpenedApplication>("struct variant OnOpened::Application",
                                           json::field("app_path", &OnOpenedApplication::app_path));
}

constexpr auto json_record(std::type_identity<OnOpenedDocument>) {
  return json::record<OnOpenedDocument>("struct variant OnOpened::Document",
                                        json::field("url", &OnOpenedDocument::url));
}

constexpr auto json_tagged(std::type_identity<OnOpened>) {
  return json::tagged<OnOpened>("OnOpened", {{"Application", json::VariantKind::kStruct},
                                             {"Document", json::VariantKind::kStruct},
                                             {"Extension", json::VariantKind::kNewtype}});
}

}  // namespace vimo::common

namespace vimo::json {
template <>
struct Codec<common::OnOpenedApplication>
    : extension::StructVariantCodec<common::OnOpenedApplication> {};
template <>
struct Codec<common::OnOpenedDocument> : extension::StructVariantCodec<common::OnOpenedDocument> {};
}  // namespace vimo::json

// Compiled in on_opened.cpp only (it holds the extension model's actions).
VIMO_JSON_COMPILED_ONCE(common::OnOpened);
