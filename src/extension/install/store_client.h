// The extension store on the built-in default server: searching it and fetching one
// record. Store records go to the interface as the store sent them (key order kept), with
// one member added: `installed`, whether an extension of the same developer and id is
// installed. Ids put into a request path are percent-encoded, so an id cannot change which
// path is asked for.
//
// Coroutines resume on the caller's executor and honour cancellation as the server client
// does; any task may call them at once.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/value.h"
#include "src/common/extension/extension.h"
#include "src/runtime/runtime.h"
#include "src/server/http_client.h"

namespace vimo::extension::install {

// The installed main extensions at the time of the call, or why there are none yet.
using InstalledList = std::function<std::expected<std::vector<Extension>, std::string>()>;

// The store records matching `query_params` ("name=value" texts), each with `installed`;
// an empty list when the store answers 404.
runtime::Task<std::expected<json::Array, std::string>> search_extension(
    server::HttpClient& http, InstalledList installed,
    std::optional<std::vector<std::string>> query_params);

// The store record of `id` with `installed` (for `id`, not the id in the record); null
// when the store answers 404.
runtime::Task<std::expected<json::Value, std::string>> extension_detail(server::HttpClient& http,
                                                                        InstalledList installed,
                                                                        std::string id);

// "store/extension/<id percent-encoded>", the path of a store record; with `suffix`
// ("/_download") appended.
std::string store_extension_path(std::string_view id, std::string_view suffix = {});

}  // namespace vimo::extension::install
