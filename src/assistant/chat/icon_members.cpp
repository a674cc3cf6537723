/*
 * Parses the question, deletes text-valued "icon" members recursively, and serialises the tree
 * again only if something was deleted. So {"icon":"x","a":{"icon":1}} becomes {"a":{"icon":1}}.
 */
#include "src/assistant/chat/icon_members.h"

#include "lib/json/reader.h"
#include "lib/json/writer.h"

namespace vimo::assistant {
namespace {

// Removes the icon members below `value`; whether any went.
bool strip(json::Value& value) {
  bool removed = false;
  if (json::Object* object = value.if_object()) {
    for (const json::Value* icon = object->find("icon"); icon != nullptr && icon->is_string();
         icon = object->find("icon")) {
      removed = object->erase("icon");
    }
    // `|=` still calls `strip` once `removed` is true; a short-circuiting `||` would leave the
    // later members unvisited.
    for (auto& member : *object) removed |= strip(member.value);
  } else if (json::Array* array = value.if_array()) {
    for (json::Value& item : *array) removed |= strip(item);
  }
  return removed;
}

}  // namespace

std::string strip_icon_members(std::string_view question) {
  json::Result<json::Value> parsed = json::parse(question);
  if (!parsed || !strip(*parsed)) return std::string(question);
  return json::to_compact(*parsed);
}

}  // namespace vimo::assistant
