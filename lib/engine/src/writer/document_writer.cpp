#include "lib/engine/src/writer/document_writer.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "lib/common/try.h"
#include "lib/engine/src/store/disk/document_json.h"

namespace vimo::engine {
namespace {

Error already_exists(DocumentIdentifier doc) {
  return WriterError(WriterError::DocumentAlreadyExits{std::move(doc)});
}

Result<bool> holds(const KVStore& store, std::string_view key) {
  auto value = VIMO_TRY(store.get(key));
  return value.has_value();
}

}  // namespace

Result<std::uint32_t> kvstore_first_free_id(const KVStore& id_to_key) {
  // One pass over the key index instead of a look-up per candidate id.
  std::vector<std::uint32_t> taken;
  std::optional<Error> failure;
  VIMO_TRY(id_to_key.for_each_key(std::nullopt, [&](std::string_view key) {
    auto id = u32_from_key_bytes(key);
    if (!id) {
      failure = std::move(id).error();
      return false;
    }
    taken.push_back(*id);
    return true;
  }));
  if (failure) return std::unexpected(std::move(*failure));
  std::sort(taken.begin(), taken.end());
  std::uint64_t candidate = 0;
  for (std::uint32_t id : taken) {
    if (id > candidate) break;
    if (id == candidate) ++candidate;
  }
  if (candidate > kMaxDocId) return std::unexpected(Error(WriterError(WriterError::IndexFull{})));
  return static_cast<std::uint32_t>(candidate);
}

Result<std::uint32_t> DocumentWriter::create(const IndexDocument& document) {
  std::unique_lock guard(store_->lock());
  KVStore& id_to_key = store_->id_to_key();
  KVStore& key_to_id = store_->key_to_id();

  if (document.id && *document.id > kMaxDocId) {
    return std::unexpected(Error(WriterError(
        WriterError::Error{"document id " + std::to_string(*document.id) + " is out of range"})));
  }
  if (document.id && VIMO_TRY(holds(id_to_key, u32_key_bytes(*document.id))))
    return std::unexpected(already_exists(DocumentIdentifier::id(*document.id)));
  if (document.key && VIMO_TRY(holds(key_to_id, *document.key)))
    return std::unexpected(already_exists(DocumentIdentifier::key(*document.key)));

  const std::uint32_t id = document.id ? *document.id : VIMO_TRY(kvstore_first_free_id(id_to_key));
  const std::string id_bytes = u32_key_bytes(id);
  VIMO_TRY(id_to_key.put(id_bytes, document.key.value_or("")));
  if (document.key) VIMO_TRY(key_to_id.put(*document.key, id_bytes));

  VIMO_TRY(store_->doc_store().put(id_bytes, document_source_to_json(document.fields)));

  for (const auto& [name, value] : document.fields) {
    const Property* property = context_->schema.property_by_path(name);
    if (property == nullptr) continue;
    VIMO_TRY(flatten_document_fields(*store_, *context_, *property, std::nullopt, id, name, value));
  }
  return id;
}

Result<void> flatten_document_fields(DiskStore& store, const EngineContext& context,
                                     const Property& property,
                                     std::optional<std::string_view> parent_path,
                                     std::uint32_t doc_id, std::string_view name,
                                     const FieldValue& value) {
  const std::string path =
      parent_path ? std::string(*parent_path) + "." + std::string(name) : std::string(name);
  if (const auto* items = value.get_if<FieldValue::Kind::Array>()) {
    for (const auto& item : *items)
      VIMO_TRY(flatten_document_fields(store, context, property, parent_path, doc_id, name, item));
    return {};
  }
  if (const auto* members = value.get_if<FieldValue::Kind::Object>()) {
    if (!property.index || !property.realtime || !property.properties) return {};
    for (const auto& [key, member] : *members) {
      const Property* child = property_by_path(*property.properties, key);
      if (child == nullptr) continue;
      VIMO_TRY(flatten_document_fields(store, context, *child, path, doc_id, key, member));
    }
    return {};
  }
  if (property.index && property.realtime && !store.field_indexes().empty()) {
    if (FieldIndex* index = store.field_index(path)) {
      if (!property.field_id) {
        std::fputs("field id not found\n", stderr);
        std::abort();
      }
      VIMO_TRY(index->write(context, *property.field_id, property, doc_id,
                            FieldOperation::create(value)));
    }
  }
  if (property.fields) {
    for (const auto& [sub_name, sub_property] : *property.fields)
      VIMO_TRY(
          flatten_document_fields(store, context, sub_property, path, doc_id, sub_name, value));
  }
  return {};
}

}  // namespace vimo::engine
