/*
 * Passes documents through the JSON record binding in both directions, as text or as parsed
 * values, with one field declaration behind all four functions so that readers and writers agree.
 */
#include "src/common/document/document.h"

#include "src/common/document/document_json.h"

VIMO_JSON_COMPILE_HERE(common::Document);

namespace vimo::common {

json::Result<Document> document_from_text(std::string_view text) {
  return json::from_text<Document>(text);
}

json::Result<Document> document_from_value(const json::Value& value) {
  return json::from_value<Document>(value);
}

std::string document_to_json(const Document& document) { return json::to_text(document); }

json::Value document_to_value(const Document& document) { return json::to_value(document); }

}  // namespace vimo::common
