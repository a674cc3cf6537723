// A test fixture for the assistant side: two fake remote servers with the assistant
// endpoints, registered as servers "s1" (with the token "tok-1") and "s2" (no token), each
// also registered as a server query source, over a real HTTP client and in-memory stores.
// Header-only: each test binary of src/assistant includes it.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <optional>
#include <string>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/common/http/curl_client.h"
#include "src/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/server/servers.h"
#include "src/settings/memory_kv_store.h"
#include "tests/fake_server/fake_assistant.h"
#include "tests/fake_server/fake_server.h"

namespace vimo::assistant::testing {

// A registered query source that only carries a server's id.
class ServerIdSource : public search::SearchSource {
 public:
  ServerIdSource(std::string id, std::string type = std::string(search::kServerSourceType))
      : id_(std::move(id)), type_(std::move(type)) {}
  search::QuerySource get_type() const override { return {type_, id_, id_}; }
  runtime::Task<search::SourceResult<search::QueryResponse>> search(
      search::SearchQuery) const override {
    co_return search::QueryResponse{};
  }

 private:
  std::string id_;
  std::string type_;
};

class ServerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vimo::testing::bypass_proxy_for_loopback(); }

  void SetUp() override {
    assistant_.serve(fake_);
    second_assistant_.serve(second_);
    ASSERT_TRUE(fake_.start());
    ASSERT_TRUE(second_.start());
    add_server("s1", fake_, "tok-1");
    add_server("s2", second_, std::nullopt);
  }
  void TearDown() override { runtime_.shutdown(); }

  void add_server(const std::string& id, vimo::testing::FakeServer& fake,
                  std::optional<std::string> token, bool as_source = true) {
    server::Server s = server::default_server();
    s.id = id;
    s.builtin = false;
    s.endpoint = fake.base_url() + "/";
    servers_.store.save_server(s);
    if (token) servers_.store.save_access_token({id, *token, 3600});
    if (as_source) registry_.register_source(std::make_shared<ServerIdSource>(id));
  }

  template <class T>
  T run(runtime::Task<T> task) {
    return boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future)
        .get();
  }

  static std::string compact(const json::Value& value) { return json::to_compact(value); }

  // The endpoints' state outlives the servers that serve it.
  vimo::testing::FakeAssistant assistant_;
  vimo::testing::FakeAssistant second_assistant_;
  vimo::testing::FakeServer fake_;
  vimo::testing::FakeServer second_;
  runtime::Runtime runtime_{2, 1};
  std::shared_ptr<http::detail::CurlEngine> engine_ = http::start_curl_engine();
  http::CurlHttpClient transport_{engine_, {}};
  settings::MemoryKvStores stores_;
  os::MemoryCredentialStore credentials_;
  search::SearchSourceRegistry registry_;
  server::Servers servers_{stores_,   credentials_, transport_, [] { return std::string("en_US"); },
                           registry_, runtime_};
};

}  // namespace vimo::assistant::testing
