/*
 * Gives an open action its display text and converts it to and from JSON through the shared
 * binding.
 */
#include "src/common/document/on_opened.h"

#include "src/common/document/on_opened_json.h"

VIMO_JSON_COMPILE_HERE(common::OnOpened);

namespace vimo::common {

std::string on_opened_url(const OnOpened& on_opened) {
  if (const auto* app = std::get_if<OnOpenedApplication>(&on_opened)) return app->app_path;
  if (const auto* doc = std::get_if<OnOpenedDocument>(&on_opened)) return doc->url;
  // Only the extension kind is left once the two checks above have failed.
  const auto& action = std::get<extension::ExtensionOnOpened>(on_opened);
  const auto* command = std::get_if<extension::OnOpenedCommand>(&action.ty);
  if (command == nullptr) return "N/A";
  // Program "ls" with arguments "-l" and "/tmp" gives "ls -l /tmp". Arguments are not quoted, so
  // one that contains a blank can't be told apart from two in the result.
  std::string url = command->action.exec + ' ';
  if (command->action.args) {
    for (std::size_t i = 0; i < command->action.args->size(); ++i) {
      if (i > 0) url += ' ';
      url += (*command->action.args)[i];
    }
  }
  return url;
}

json::Result<OnOpened> on_opened_from_value(const json::Value& value) {
  return json::from_value<OnOpened>(value);
}

json::Result<OnOpened> on_opened_from_text(std::string_view text) {
  return json::from_text<OnOpened>(text);
}

std::string on_opened_to_json(const OnOpened& on_opened) { return json::to_text(on_opened); }

json::Value on_opened_to_value(const OnOpened& on_opened) { return json::to_value(on_opened); }

}  // namespace vimo::common
