// Requests by server id, connectors, data sources and sign-out against the fake server.
#include "src/server/servers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <thread>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/common/http/curl_client.h"
#include "src/runtime/runtime.h"
#include "src/server/server_commands.h"
#include "src/settings/memory_kv_store.h"
#include "tests/fake_server/fake_server.h"

namespace vimo::server {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using vimo::testing::bypass_proxy_for_loopback;
using vimo::testing::CannedReply;
using vimo::testing::FakeServer;
using vimo::testing::RecordedRequest;

// A registered query source that does nothing but carry an id.
class IdSource : public search::SearchSource {
 public:
  explicit IdSource(std::string id) : id_(std::move(id)) {}
  // The id is also given as the third field. The registry finds the source by this id, which is
  // why tests can ask get_source for a server's id.
  search::QuerySource get_type() const override {
    return {std::string(search::kServerSourceType), id_, id_};
  }
  runtime::Task<search::SourceResult<search::QueryResponse>> search(
      search::SearchQuery) const override {
    co_return search::QueryResponse{};
  }

 private:
  std::string id_;
};

// Wraps comma-joined hit objects in a search reply. The total stays 2 whatever is passed, so
// hits("") claims two hits and holds none; expected sizes in the tests come from the array, not
// from this total.
std::string hits(std::string_view sources) {
  return R"({"took":1,"hits":{"total":{"value":2,"relation":"eq"},"hits":[)" +
         std::string(sources) + "]}}";
}

class ServersTest : public ::testing::Test {
 protected:
  // Runs once before the first fixture is built, so the call is made before any curl engine_ of
  // this suite starts.
  static void SetUpTestSuite() {
    bypass_proxy_for_loopback();
  }
  void SetUp() override {
    // The server must be up before add_server, which reads its base_url into each record. A
    // failure here is fatal, and the test body is then not run.
    ASSERT_TRUE(fake_.start());
    // The pair covers both sides of the token rules: s1 is private and holds a token, pub is
    // public and holds none.
    add_server("s1", /*is_public=*/false, "tok-1");
    add_server("pub", /*is_public=*/true, std::nullopt);
  }
  void TearDown() override {
    // The runtime stops while everything its tasks may use is still there. Members go in reverse
    // order afterwards, servers_ first, so a task still running past this point could touch a
    // destroyed service.
    runtime_.shutdown();
    engine_.reset();
  }

  // Starts from the built-in server's record, so fields not set here keep usable values, then
  // makes it a user-added server on the fake. The profile is filled in so that sign-out has
  // something to clear.
  void add_server(std::string id, bool is_public, std::optional<std::string> token) {
    Server s = default_server();
    s.id = id;
    s.builtin = false;
    s.endpoint = fake_.base_url() + "/";  // joined without a double slash
    s.is_public = is_public;
    s.profile = UserProfile{"u", "n", "e", std::nullopt, std::nullopt};
    servers_.store.save_server(s);
    // This reaches the token map alone. A test that looks at the credential store has to call
    // persist_servers_token first.
    if (token) servers_.store.save_access_token({id, *token, 3600});
    // Registered directly, whatever the record says, so a later missing source shows that the code
    // under test took it out.
    registry_.register_source(std::make_shared<IdSource>(id));
  }

  // Runs a coroutine on the runtime's executor and blocks the calling thread until it ends; an
  // exception thrown in the coroutine comes out of get(). Call it from a test thread, not from a
  // task on the runtime, where the wait would hold up a worker.
  template <class T>
  T run(runtime::Task<T> task) {
    return asio::co_spawn(runtime_.executor(), std::move(task), asio::use_future).get();
  }

  // Takes a count read earlier from recorded() and returns what arrived after it: with 3 requests
  // before and 5 now, the last two. A count above the present size would form an invalid range.
  std::vector<RecordedRequest> recorded_since(std::size_t before) {
    auto all = fake_.recorded();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  // Declaration order matters from here down: servers_ keeps references to the stores, transport,
  // registry and runtime, so it comes last and is destroyed first. transport_ likewise follows the
  // engine_ it is built from.
  FakeServer fake_;
  runtime::Runtime runtime_{2, 1};
  std::shared_ptr<http::detail::CurlEngine> engine_ = http::start_curl_engine();
  http::CurlHttpClient transport_{engine_, {}};
  settings::MemoryKvStores stores_;
  os::MemoryCredentialStore credentials_;
  search::SearchSourceRegistry registry_;
  std::string lang_ = "en_US";
  // The language is a callback that reads lang_ when it is called, so a test can change lang_
  // between requests. There is no lock on it: change it only while no request is running.
  Servers servers_{stores_,   credentials_, transport_, [this] { return lang_; },
                   registry_, runtime_};
};

TEST_F(ServersTest, EachHelperSendsItsRequest) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    fake_.reply(method, "/api/x", {.body = "{}"});
  }
  HttpClient& c = servers_.http;
  using Params = QueryParams;
  // The caller's own X-API-TOKEN tests precedence: for s1 the stored tok-1 replaces it, while for
  // pub, which has no token, it goes through as "caller". X-Custom should arrive in both cases.
  http::HeaderList caller{{"X-Custom", "v"}, {"X-API-TOKEN", "caller"}};
  struct Case {
    // Calling this makes a fresh task; the request starts when run takes it. The lambdas capture c
    // and caller by reference, so the cases must be used while those locals live.
    std::function<runtime::Task<http::HttpResult<HttpResponse>>()> send;
    std::string method;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
    std::optional<std::string> token;  // X-API-TOKEN as received
    bool custom;
  };
  // The query strings split at the first '=': "q=a=b" arrives as q with value "a=b", "flag" has no
  // '=' and is dropped, and "s=a b" survives encoding with its space. The paths "/api/x", "api/x"
  // and "//api/x" must all arrive as "/api/x", although the endpoint itself ends in a slash.
  std::vector<Case> cases = {
      {[&] {
         return c.get("s1", "/api/x", Params{{"q=a=b", "flag", "s=a b"}});
       },
       "GET",
       {{"q", "a=b"}, {"s", "a b"}},
       "",
       "tok-1",
       false},
      {[&] { return c.post("s1", "api/x", std::nullopt, std::string("body")); },
       "POST",
       {},
       "body",
       "tok-1",
       false},
      {[&] { return c.advanced_post("s1", "//api/x", caller, Params{{"k=1"}}, std::string("b")); },
       "POST",
       {{"k", "1"}},
       "b",
       "tok-1",
       true},
      {[&] { return c.put("s1", "/api/x", caller, std::nullopt, std::string("p")); },
       "PUT",
       {},
       "p",
       "tok-1",
       true},
      {[&] { return c.delete_("s1", "/api/x", std::nullopt, Params{{"id=7"}}); },
       "DELETE",
       {{"id", "7"}},
       "",
       "tok-1",
       false},
      {[&] { return c.get("pub", "/api/x", std::nullopt); }, "GET", {}, "", std::nullopt, false},
      {[&] { return c.put("pub", "/api/x", caller, std::nullopt, std::nullopt); },
       "PUT",
       {},
       "",
       "caller",
       true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& k = cases[i];
    std::size_t before = fake_.recorded().size();
    auto response = run(k.send());
    ASSERT_TRUE(response.has_value()) << response.error().to_string();
    EXPECT_EQ(response->status, 200);
    auto sent = recorded_since(before);
    // Exactly one, so a silent second attempt would fail the case.
    ASSERT_EQ(sent.size(), 1u);
    const RecordedRequest& r = sent[0];
    EXPECT_EQ(r.method, k.method);
    EXPECT_EQ(r.path, "/api/x");
    EXPECT_EQ(r.query, k.query);
    EXPECT_EQ(r.body, k.body);
    // A missing header becomes nullopt, which keeps "no token sent" apart from "an empty token
    // sent". Recorded header names are looked up in lower case.
    EXPECT_EQ(r.headers.contains("x-api-token") ? std::optional(r.headers.at("x-api-token"))
                                                : std::nullopt,
              k.token);
    EXPECT_EQ(r.headers.contains("x-custom"), k.custom);
    EXPECT_EQ(r.headers.at("x-app-lang"), "en_US");
    EXPECT_EQ(r.headers.at("x-app-name"), "vimo-app");
    // These values depend on the machine and the build, so their presence is all that is checked.
    EXPECT_TRUE(r.headers.contains("x-os-name") && r.headers.contains("x-os-ver") &&
                r.headers.contains("x-os-arch") && r.headers.contains("x-app-ver"));
    // Holds for the rows with a body too: curl's usual form content type for a POST must not slip
    // in, since the caller named none.
    EXPECT_FALSE(r.headers.contains("content-type"));
  }
  lang_ = "zh_CN";
  std::size_t before = fake_.recorded().size();
  ASSERT_TRUE(run(c.get("s1", "/api/x", std::nullopt)).has_value());
  EXPECT_EQ(recorded_since(before).at(0).headers.at("x-app-lang"), "zh_CN");
}

TEST_F(ServersTest, AnUnknownServerSendsNothing) {
  // Counting before the call proves that the lookup fails ahead of the transport, rather than the
  // request going out and being refused.
  std::size_t before = fake_.recorded().size();
  auto response = run(servers_.http.get("nope", "/api/x", std::nullopt));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().to_string(), "no Vimo server with specific ID 'nope' exists");
  EXPECT_TRUE(recorded_since(before).empty());
}

TEST_F(ServersTest, FetchesConnectorsIntoTheCache) {
  // Both hits carry the id c1. The reply is a list and keeps both, while the cache is keyed by id,
  // so the later hit replaces the earlier and "second" is what a lookup finds.
  fake_.reply("GET", "/connector/_search",
              {.body = hits(R"({"_source":{"id":"c1","name":"first","tags":null,"assets":{}}},)"
                            R"({"_score":2,"_source":{"id":"c1","name":"second"}})")});
  auto fetched = run(fetch_connectors(servers_.http, servers_.connectors, "s1"));
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  ASSERT_EQ(fetched->size(), 2u);  // duplicates kept in the reply
  EXPECT_EQ(servers_.connectors.get_connector_by_id("s1", "c1")->name, "second");
  // Fields absent from the reply are written as null, and the empty assets object comes back with
  // a null icons field.
  EXPECT_EQ(connector_to_json_text(fetched->at(0)),
            R"({"id":"c1","created":null,"updated":null,"name":"first","description":null,)"
            R"("category":null,"icon":null,"tags":null,"url":null,"assets":{"icons":null}})");
  EXPECT_EQ(fake_.recorded().back().method, "GET");
  EXPECT_EQ(fake_.recorded().back().headers.at("x-api-token"), "tok-1");

  struct Case {
    CannedReply reply;
    std::string error;
  };
  // Each error is a piece of the expected text. The first three replies have status 200 but
  // unreadable content: a hit without a name, an empty body, and a stray "x" after a complete
  // document. The last two fail on status; 202 is a success code in HTTP but is outside the
  // allowed 200 and 201.
  const Case failures[] = {
      {{.body = hits(R"({"_source":{"id":"c2"}})")},
       "Failed to deserialize search response: missing field `name`"},
      {{.body = ""}, "Failed to deserialize search response: "},
      {{.body = hits("") + "x"}, "trailing characters"},
      {{.status = 404, .body = "{}"},
       "status code failed: status code [404 Not Found], which is not in the 'allow' list "
       "[\"200 OK\", \"201 Created\"]"},
      {{.status = 202, .body = "{}"}, "status code [202 Accepted]"},
  };
  for (const Case& f : failures) {
    SCOPED_TRACE(f.error);
    fake_.reply("GET", "/connector/_search", f.reply);
    auto failed = run(fetch_connectors(servers_.http, servers_.connectors, "s1"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error(), HasSubstr(f.error));
    // These failures come after a reply was received and carry no such prefix; the unknown server
    // below fails before sending and does.
    EXPECT_THAT(failed.error(), ::testing::Not(HasSubstr("Error fetching connector")));
    EXPECT_EQ(servers_.connectors.get_connector_by_id("s1", "c1")->name, "second");  // kept
  }
  auto unknown = run(fetch_connectors(servers_.http, servers_.connectors, "zz"));
  EXPECT_EQ(unknown.error(),
            "Error fetching connector: no Vimo server with specific ID 'zz' exists");

  // A reply with no inner hits array counts as an empty result, not as an error. Being a success,
  // it replaces the cached entry, so c1 disappears, whereas the failures above left it alone.
  fake_.reply("GET", "/connector/_search",
              {.body = R"({"hits":{"total":{"value":0,"relation":"eq"}}})"});
  EXPECT_TRUE(run(fetch_connectors(servers_.http, servers_.connectors, "s1"))->empty());
  EXPECT_FALSE(servers_.connectors.get_connector_by_id("s1", "c1"));
}

TEST_F(ServersTest, SearchesDataSourcesAndToolServers) {
  // The number 1.50 checks that connector settings keep their original text: read as a double and
  // written again it would become 1.5. The second hit has nothing but an id, so its other fields
  // must come out as null.
  fake_.reply(
      "POST", "/datasource/_search",
      {.body = hits(R"({"_source":{"id":"d1","connector":{"id":"c1","config":{"x":1.50}}}},)"
                    R"({"_source":{"id":"d2"}})")});
  fake_.reply("POST", "/mcp_server/_search", {.body = hits(R"({"_source":{"id":"m1"}})")});
  std::size_t before = fake_.recorded().size();
  auto found = run(fetch_datasources(servers_.http, servers_.datasources, "s1",
                                     QueryParams{{"from=0", "size=10"}}));
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(datasources_to_json_text(*found),
            R"([{"id":"d1","icon":null,"created":null,"updated":null,"type":null,"name":null,)"
            R"("connector":{"id":"c1","config":{"x":1.50}},"connector_info":null},)"
            R"({"id":"d2","icon":null,"created":null,"updated":null,"type":null,"name":null,)"
            R"("connector":null,"connector_info":null}])");
  auto sent = recorded_since(before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_THAT(sent[0].query, ElementsAre(Pair("from", "0"), Pair("size", "10")));
  // The parameters travel in the address even though the method is POST.
  EXPECT_EQ(sent[0].body, "");
  // A plain fetch caches both, including d2 without a connector; dropping sources whose connector
  // is unknown belongs to get_app_search_source.
  EXPECT_EQ(servers_.datasources.entry("s1")->size(), 2u);

  auto tools = run(mcp_server_search(servers_.http, "s1", std::nullopt));
  ASSERT_TRUE(tools.has_value());
  EXPECT_EQ(tools->at(0).id, "m1");
  EXPECT_TRUE(fake_.recorded().back().query.empty());
  EXPECT_EQ(servers_.datasources.entry("s1")->count("m1"), 0u);  // never cached
  EXPECT_EQ(run(mcp_server_search(servers_.http, "zz", std::nullopt)).error(),
            "Error fetching datasource: no Vimo server with specific ID 'zz' exists");
}

TEST_F(ServersTest, GetAppSearchSourceRebuildsBothCaches) {
  Server off = *servers_.store.get_server_by_id("pub");
  off.enabled = false;
  servers_.store.save_server(off);
  Connector old;
  old.id = "old";
  // A leftover entry for a server that is now disabled. The rebuild has to remove it, not merely
  // skip it.
  servers_.connectors.save_connectors_to_cache("pub", {old});
  fake_.reply("GET", "/connector/_search", {.body = hits(R"({"_source":{"id":"c1","name":"C"}})")});
  // d1 names a connector that s1 has, d2 one that it lacks, so after the join d1 alone should
  // remain.
  fake_.reply("POST", "/datasource/_search",
              {.body = hits(R"({"_source":{"id":"d1","connector":{"id":"c1"}}},)"
                            R"({"_source":{"id":"d2","connector":{"id":"nope"}}})")});

  dispatch::CommandTable table;
  register_server_commands(table, servers_);
  // Looks a command up by name and runs it to its end. The arguments live in this lambda until run
  // returns, so a command may refer to them across its suspensions.
  auto call = [&](std::string_view name, std::string_view args) {
    dispatch::CommandArgs a(name, json::parse(args).value());
    return run(table.find(name)->async(a));
  };
  std::size_t before = fake_.recorded().size();
  auto reply = call("get_app_search_source", "{}");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->value.is_null());
  // One connector request and one data source request, both for s1.
  EXPECT_EQ(recorded_since(before).size(), 2u);  // nothing asked of the disabled server
  EXPECT_THAT(servers_.connectors.server_ids(), ElementsAre("s1"));
  auto entry = servers_.datasources.entry("s1");
  ASSERT_TRUE(entry.has_value());
  ASSERT_EQ(entry->size(), 1u);  // the one whose connector is known
  // The connector is joined on by id: d1 refers to c1, so it carries the record named "C".
  EXPECT_EQ(entry->at("d1").connector_info->name, "C");
  EXPECT_FALSE(servers_.datasources.entry("pub"));

  // Every request failing still answers null, with empty entries.
  fake_.fail_path("/connector/_search", 500);
  fake_.fail_path("/datasource/_search", 500);
  EXPECT_TRUE(call("get_app_search_source", "{}").has_value());
  // The entry is present but empty: the d1 cached by the earlier call is gone, so failed requests
  // do not leave old data behind here.
  EXPECT_TRUE(servers_.datasources.entry("s1")->empty());
  fake_.clear_failures();

  // Asked for one server directly, the commands report failure to the caller, unlike the rebuild
  // above, which answers null regardless.
  auto connectors = call("get_connectors_by_server", R"({"id":"s1"})");
  ASSERT_TRUE(connectors.has_value());
  EXPECT_THAT(connectors->json_text, HasSubstr(R"([{"id":"c1",)"));
  auto missing = call("datasource_search", R"({"id":"zz","queryParams":null})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().as_string(),
            "Error fetching datasource: no Vimo server with specific ID 'zz' exists");
  // Leaves queryParams out altogether, where the call before passed null; both are accepted as no
  // parameters.
  auto tools = call("mcp_server_search", R"({"id":"s1"})");
  ASSERT_FALSE(tools.has_value());  // no canned reply: 404
  EXPECT_THAT(tools.error().as_string(), HasSubstr("404 Not Found"));
}

TEST_F(ServersTest, SignOutAndOfflineMarking) {
  search::ServerFailureHandler& failures = servers_.sign_out;
  // Not public: the token goes, from the map and the credential store.
  ASSERT_TRUE(servers_.store.persist_servers_token().has_value());
  ASSERT_TRUE(run(failures.logout_server("s1")).has_value());
  Server s1 = *servers_.store.get_server_by_id("s1");
  EXPECT_FALSE(s1.available);
  EXPECT_FALSE(s1.profile);
  EXPECT_FALSE(servers_.store.get_server_token("s1"));
  // The token was persisted just before the sign-out, so its absence shows that the credential
  // store was rewritten and not only the map.
  EXPECT_THAT(credentials_.read(kTokensSecretName).value().value(),
              ::testing::Not(HasSubstr("tok-1")));
  EXPECT_FALSE(registry_.get_source("s1"));
  // Sign-out removes the token and profile but keeps the server itself in the stored list.
  EXPECT_THAT(json::to_compact(*stores_.open("vimo_tauri_store").value()->get(kServersKey)),
              HasSubstr(R"("id":"s1")"));

  // Signed out already: signing out again is done, and changes nothing.
  ASSERT_TRUE(run(failures.logout_server("s1")).has_value());
  EXPECT_FALSE(servers_.store.get_server_by_id("s1")->available);
  EXPECT_FALSE(registry_.get_source("s1"));
  // Public: stays available and registered; a token it holds goes.
  ASSERT_TRUE(run(failures.logout_server("pub")).has_value());
  EXPECT_TRUE(servers_.store.get_server_by_id("pub")->available);
  EXPECT_TRUE(registry_.get_source("pub"));
  // Held in the map alone, to check that a public server's token is dropped while its availability
  // and registration stay.
  servers_.store.save_access_token({"pub", "t", 1});
  ASSERT_TRUE(run(failures.logout_server("pub")).has_value());
  EXPECT_FALSE(servers_.store.get_server_token("pub"));
  EXPECT_TRUE(registry_.get_source("pub"));
  EXPECT_THAT(
      run(failures.logout_server("ghost")).error(),
      HasSubstr("[logout_vimo_server()] invoked with a server [ghost] that does not exist!"));

  Server pub = *servers_.store.get_server_by_id("pub");
  // Set so that offline marking has a health value to clear.
  pub.health = Health{std::nullopt, Status::green};
  servers_.store.save_server(pub);
  run(failures.mark_server_as_offline("pub"));
  EXPECT_FALSE(servers_.store.get_server_by_id("pub")->available);
  EXPECT_FALSE(servers_.store.get_server_by_id("pub")->health);
  // Being public does not help here: offline marking takes the source out, where sign-out left it
  // registered.
  EXPECT_FALSE(registry_.get_source("pub"));
  // An unknown id is ignored, and no record is created for it.
  run(failures.mark_server_as_offline("ghost"));
  EXPECT_FALSE(servers_.store.get_server_by_id("ghost"));
}

// Sign-outs, offline markings and requests of the same servers at once: nothing crashes, a
// removed token stays removed (in the map and in the credential store) and each change
// keeps the other's.
TEST_F(ServersTest, SignOutRacesWithRequestsAndOfflineMarking) {
  // The delay keeps requests in flight while the other threads change the same servers.
  fake_.reply("GET", "/api/x", {.body = "{}", .delay_ms = 5});
  constexpr int kServers = 6;
  for (int i = 0; i < kServers; ++i) add_server("r" + std::to_string(i), false, "tok-r");
  // Puts every token into the credential store first; otherwise the final check that they are gone
  // could pass without a sign-out having removed anything.
  ASSERT_TRUE(servers_.store.persist_servers_token().has_value());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kServers; ++i) {
    std::string id = "r" + std::to_string(i);
    // The id is captured by copy because it belongs to one turn of the loop, while the thread
    // outlives that turn.
    threads.emplace_back([&, id] {
      auto sent = run(servers_.http.get(id, "/api/x", std::nullopt));
      if (!sent) ++failures;
    });
    threads.emplace_back([&, id] {
      if (!run(servers_.sign_out.logout_server(id))) ++failures;
    });
    threads.emplace_back([&, id] { run(servers_.sign_out.mark_server_as_offline(id)); });
    // This write competes with the sign-out's own. If it took the tokens before the removal and
    // stored them after, the signed-out token would return to the credential store, which the
    // checks below would show.
    threads.emplace_back([&, id] {
      // Another server's token written meanwhile.
      servers_.store.save_access_token({id + "-other", "tok-o", 1});
      if (!servers_.store.persist_servers_token()) ++failures;
    });
  }
  // All 24 threads, four for each of six servers, must finish before the maps and the stored
  // secret are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string stored = credentials_.read(kTokensSecretName).value().value_or("");
  for (int i = 0; i < kServers; ++i) {
    std::string id = "r" + std::to_string(i);
    SCOPED_TRACE(id);
    Server s = *servers_.store.get_server_by_id(id);
    EXPECT_FALSE(s.available);
    EXPECT_FALSE(s.profile);
    EXPECT_FALSE(servers_.store.get_server_token(id));
    EXPECT_THAT(stored, HasSubstr("\"" + id + "-other\""));
    // The closing quote matters: "r0" in quotes does not match inside "r0-other", so the other
    // server's token cannot cause a false failure.
    EXPECT_THAT(stored, ::testing::Not(HasSubstr("\"" + id + "\"")));
  }
}

TEST(ServerStartUp, LoadsTheStoredServersAndTokensOrGoesOnWithout) {
  runtime::Runtime rt(1, 1);
  settings::MemoryKvStores stores;
  os::MemoryCredentialStore credentials;
  ServerStore store(stores, credentials);
  // Blocks until the load has finished, so the checks after each call see the loaded maps.
  auto start = [&](ServerStore& s) {
    asio::co_spawn(rt.executor(), load_servers_at_start_up(s, rt), asio::use_future).get();
  };
  start(store);  // nothing stored: the built-in server, no tokens
  EXPECT_EQ(store.get_all_servers(), std::vector<Server>{default_server()});
  EXPECT_FALSE(store.get_server_token(kDefaultServerId));

  store.save_access_token({std::string(kDefaultServerId), "tok", 1});
  ASSERT_TRUE(store.persist_servers_token().has_value());
  ASSERT_TRUE(store.persist_servers().has_value());
  // A second store over the same backing stores plays the next run of the program: what it knows
  // must have come from the persisted data, not from the first store's maps.
  ServerStore again(stores, credentials);
  start(again);
  EXPECT_EQ(again.get_server_token(kDefaultServerId)->access_token, "tok");
  // The built-in server was itself among the stored ones and must not be added a second time.
  EXPECT_EQ(again.get_all_servers().size(), 1u);
  rt.shutdown();
}

// With the setting on, the certificate exception reaches the servers the user added, never
// the built-in one.
TEST(ServerCertificates, SelfSignedAcceptedOnlyForUserServers) {
  bypass_proxy_for_loopback();
  FakeServer tls(vimo::testing::Tls::kSelfSigned);
  ASSERT_TRUE(tls.start());
  tls.reply("GET", "/api/x", {.body = "{}"});
  runtime::Runtime rt(1, 1);
  auto engine = http::start_curl_engine();
  http::CurlHttpClient transport(engine, {.allow_self_signed = true});
  settings::MemoryKvStores stores;
  os::MemoryCredentialStore credentials;
  search::SearchSourceRegistry registry;
  Servers servers(
      stores, credentials, transport, [] { return "en_US"; }, registry, rt);
  // Both records point at the same self-signed endpoint and differ in id and the builtin flag. The
  // added server's request must succeed, and the built-in one's must fail although the transport
  // was set up to allow self-signed certificates.
  for (bool builtin : {false, true}) {
    Server s = default_server();
    s.id = builtin ? "builtin" : "mine";
    s.builtin = builtin;
    s.endpoint = tls.base_url();
    servers.store.save_server(s);
    auto response = asio::co_spawn(rt.executor(), servers.http.get(s.id, "/api/x", std::nullopt),
                                   asio::use_future)
                        .get();
    EXPECT_EQ(response.has_value(), !builtin) << s.id;
  }
  // Stops the runtime while servers, the transport and the stores still exist; as locals they are
  // destroyed after this line.
  rt.shutdown();
}

}  // namespace
}  // namespace vimo::server
