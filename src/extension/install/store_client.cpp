#include "src/extension/install/store_client.h"

#include "lib/common/strings.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/extension/management/installed.h"
#include "src/server/server.h"

namespace vimo::extension::install {

namespace {

using Failure = std::unexpected<std::string>;

std::string shown(const json::Value& value) { return json::to_compact(value); }

// Sets `installed` on a store record, in place when the store sent one.
void set_installed(json::Object& record, bool installed) {
  record.insert_or_assign("installed", json::Value(installed));
}

// The developer id of a store record, when its `developer` is an object with a text `id`.
const std::string* developer_id(const json::Object& record) {
  const json::Value* developer = record.find("developer");
  const json::Value* id = developer != nullptr ? developer->find("id") : nullptr;
  return id != nullptr ? id->if_string() : nullptr;
}

// The body of a reply as one JSON object, or the reader's failure text.
runtime::Task<std::expected<json::Object, std::string>> read_object(http::HttpResponse& response) {
  auto read = response.body.read_all();
  http::BodyResult<std::string> body = co_await std::move(read);
  if (!body) co_return std::unexpected("error reading the body: " + body.error().to_string());
  json::Result<json::Value> value = json::parse(*body);
  if (!value) co_return std::unexpected(value.error().to_string());
  if (!value->is_object()) co_return std::unexpected(std::string("the body is not a JSON object"));
  co_return std::move(value->as_object());
}

// Checks one search hit and returns its `_source` with `installed` set.
std::expected<json::Value, std::string> search_hit(json::Value& hit,
                                                   const std::vector<Extension>& installed) {
  json::Object* object = hit.if_object();
  if (object == nullptr) {
    return Failure("each hit in [hits.hits] should be a JSON object, but it is not, value: [" +
                   shown(hit) + "]");
  }
  json::Value* source = object->find("_source");
  if (source == nullptr) return Failure("each hit should contain field [_source]");
  json::Object* record = source->if_object();
  if (record == nullptr) {
    return Failure("field [_source] should be a JSON object, but it is not, value: [" +
                   shown(*source) + "]");
  }
  const std::string* developer = developer_id(*record);
  if (developer == nullptr) return Failure("developer.id should exist");
  const json::Value* id = record->find("id");
  if (id == nullptr || !id->is_string()) return Failure("extension id should exist");
  set_installed(*record, management::is_extension_installed(installed, *developer, id->as_string()));
  return std::move(*source);
}

}  // namespace

std::string store_extension_path(std::string_view id, std::string_view suffix) {
  std::string path = "store/extension/";
  append_percent_encoded(path, id);
  path += suffix;
  return path;
}

runtime::Task<std::expected<json::Array, std::string>> search_extension(
    server::HttpClient& http, InstalledList installed,
    std::optional<std::vector<std::string>> query_params) {
  auto request = http.get(std::string(server::kDefaultServerId), "store/extension/_search",
                          std::move(query_params));
  http::HttpResult<http::HttpResponse> response = co_await std::move(request);
  if (!response) co_return Failure("Failed to send request: " + response.error().debug_string());
  if (response->status == 404) co_return json::Array{};
  auto read = read_object(*response);
  std::expected<json::Object, std::string> reply = co_await std::move(read);
  if (!reply) co_return Failure("Failed to parse response: " + reply.error());
  json::Value* hits = reply->find("hits");
  if (hits == nullptr) {
    co_return Failure("the JSON response should contain field [hits], response [" +
                      shown(json::Value(*reply)) + "]");
  }
  if (!hits->is_object()) {
    co_return Failure("field [hits] should be a JSON object, but it is not, value: [" +
                      shown(*hits) + "]");
  }
  json::Value* list = hits->as_object().find("hits");
  if (list == nullptr) co_return json::Array{};
  if (!list->is_array()) {
    co_return Failure("field [hits.hits] should be an array, but it is not, value: [" +
                      shown(*list) + "]");
  }
  std::expected<std::vector<Extension>, std::string> local = installed();
  if (!local) co_return Failure(std::move(local).error());
  json::Array records;
  for (json::Value& hit : list->as_array()) {
    std::expected<json::Value, std::string> record = search_hit(hit, *local);
    if (!record) co_return Failure(std::move(record).error());
    records.push_back(std::move(*record));
  }
  co_return records;
}

runtime::Task<std::expected<json::Value, std::string>> extension_detail(server::HttpClient& http,
                                                                        InstalledList installed,
                                                                        std::string id) {
  auto request = http.get(std::string(server::kDefaultServerId), store_extension_path(id),
                          std::nullopt);
  http::HttpResult<http::HttpResponse> response = co_await std::move(request);
  if (!response) co_return Failure("Failed to send request: " + response.error().debug_string());
  if (response->status == 404) co_return json::Value(nullptr);
  std::string rendering = "url " + response->url + ", status " +
                          std::to_string(response->status) + ", headers [";
  // Header names only: a value may carry a cookie.
  for (std::size_t i = 0; i < response->headers.size(); ++i) {
    rendering += (i > 0 ? ", " : "") + response->headers[i].first;
  }
  rendering += "]";
  auto read = read_object(*response);
  std::expected<json::Object, std::string> reply = co_await std::move(read);
  if (!reply) {
    co_return Failure(
        "response body of [/store/extension/<ID>] is not a JSON object, response [" + rendering +
        "]");
  }
  json::Value* source = reply->find("_source");
  if (source == nullptr) {
    co_return Failure("field [_source] not found in the JSON returned from [/store/extension/<ID>]");
  }
  json::Object* record = source->if_object();
  if (record == nullptr) {
    co_return Failure("field [_source] should be a JSON object, but it is not, value: [" +
                      shown(*source) + "]");
  }
  const std::string* developer = developer_id(*record);
  if (developer == nullptr) {
    const json::Value* d = record->find("developer");
    const json::Value* value = d != nullptr && d->is_object() ? d->find("id") : nullptr;
    co_return Failure("field [_source.developer.id] should be a string, but it is not, value: [" +
                      (value != nullptr ? shown(*value) : std::string("null")) + "]");
  }
  std::expected<std::vector<Extension>, std::string> local = installed();
  if (!local) co_return Failure(std::move(local).error());
  set_installed(*record, management::is_extension_installed(*local, *developer, id));
  co_return std::move(*source);
}

}  // namespace vimo::extension::install
