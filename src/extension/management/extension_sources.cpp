/*
 * Turns the installed list and the store into search hits. A search starts in search_blocking,
 * which runs search_installed_extensions under the list's read lock; that function filters the
 * main extensions, descends into the sub-extensions of groups and extensions, and passes each
 * candidate to add_hit, where extension_to_hit decides whether it matches and with what score.
 * Icon files are granted afterwards, once the lock is released. The store source touches no shared
 * state and answers straight from the query text.
 */
#include "src/extension/management/extension_sources.h"

#include <optional>
#include <string>

#include "src/extension/hits/hits.h"
#include "src/os/host/host_name.h"

namespace vimo::extension::management {

namespace {

constexpr std::string_view kStoreId = "Extension Store";

// A missing key gives nullopt and a key with an empty value gives an empty string. Callers rely on
// the difference: an empty `datasource` or `main_extension_id` still filters, while an empty
// `query` is dropped by the caller.
std::optional<std::string> query_string(const search::SearchQuery& query, std::string_view key) {
  auto it = query.query_strings.find(std::string(key));
  if (it == query.query_strings.end()) return std::nullopt;
  return it->second;
}

void add_hit(search::QueryResponse& response, const Extension& candidate,
             const std::optional<std::string>& text, const std::optional<std::string>& type,
             std::optional<std::string_view> parent) {
  // The views borrow from the caller's strings, which outlive this call.
  std::optional<std::string_view> q;
  if (text) q = *text;
  std::optional<std::string_view> t;
  if (type) t = *type;
  if (auto hit = extension_to_hit(candidate, q, t, parent)) {
    response.hits.emplace_back(std::move(hit->document), hit->score);
  }
}

}  // namespace

search::QuerySource InstalledExtensionsSource::get_type() const {
  return {std::string(search::kLocalSourceType), "extensions", os::host_name_or("My Computer")};
}

search::QueryResponse search_installed_extensions(const std::vector<Extension>& list,
                                                  const search::SearchQuery& query,
                                                  search::QuerySource source) {
  std::optional<std::string> text;
  if (auto raw = query_string(query, "query"); raw && !raw->empty()) text = to_lower(*raw);
  std::optional<std::string> type = query_string(query, "datasource");
  std::optional<std::string> only = query_string(query, "main_extension_id");

  search::QueryResponse response{std::move(source), {}, 0};
  for (const Extension& main : list) {
    if (!main.enabled || !is_compatible(main)) continue;
    if (only && main.id != *only) continue;
    // Only groups and extensions are containers; a main extension of another type is itself the
    // candidate and has no parent name to match.
    if (main.type != ExtensionType::kGroup && main.type != ExtensionType::kExtension) {
      add_hit(response, main, text, type, std::nullopt);
      continue;
    }
    std::optional<std::string> parent;
    // Only an extension lends its name to its sub-extensions; a group's name does not bring in its
    // members. It is lower-cased like the query text. The string must live through the loop below,
    // because parent_view points into it.
    if (main.type == ExtensionType::kExtension) parent = to_lower(main.name);
    std::optional<std::string_view> parent_view;
    if (parent) parent_view = *parent;
    for (const auto* subs : {&main.commands, &main.scripts, &main.quicklinks, &main.views}) {
      if (!*subs) continue;
      for (const Extension& sub : **subs) {
        if (sub.enabled) add_hit(response, sub, text, type, parent_view);
      }
    }
  }
  response.total_hits = response.hits.size();
  return response;
}

search::SourceResult<search::QueryResponse> InstalledExtensionsSource::search_blocking(
    const search::SearchQuery& query, std::stop_token) const {
  // Built before the lock is taken, so looking up the host name does not hold up writers.
  search::QuerySource source = get_type();
  search::QueryResponse response = installed_->read([&](const std::vector<Extension>& list) {
    return search_installed_extensions(list, query, std::move(source));
  });
  if (grants_ != nullptr) {
    for (const auto& [doc, score] : response.hits) {
      // Only an absolute path names a file to grant; an icon such as "font_Store" is a glyph name
      // and is passed over.
      if (doc.icon && doc.icon->starts_with('/')) grants_->grant(*doc.icon);
    }
  }
  return response;
}

search::QuerySource ExtensionStoreSource::get_type() const {
  return {std::string(search::kLocalSourceType), std::string(kStoreId),
          os::host_name_or(kStoreId)};
}

// The query is taken by value so that it lives in the coroutine's frame; a reference could dangle
// once the caller moves on.
runtime::Task<search::SourceResult<search::QueryResponse>> ExtensionStoreSource::search(
    search::SearchQuery query) const {
  search::QueryResponse response{get_type(), {}, 0};
  std::optional<std::string> text = query_string(query, "query");
  // "STORE" becomes "store", found at position 10, so it matches. An empty query is found at
  // position 0 and matches too, while an absent one gives no hit.
  if (text && std::string_view("extension store").find(to_lower(*text)) != std::string::npos) {
    common::Document doc;
    doc.id = std::string(kStoreId);
    doc.title = std::string(kStoreId);
    doc.category = std::string(kStoreId);
    doc.icon = "font_Store";
    doc.source = common::DataSourceReference{std::string(search::kLocalSourceType),
                                             std::string(kStoreId), std::string(kStoreId),
                                             "font_Store"};
    response.hits.emplace_back(std::move(doc), 2000.0);
    response.total_hits = 1;
  }
  co_return response;
}

}  // namespace vimo::extension::management
