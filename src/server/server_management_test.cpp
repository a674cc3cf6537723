// Adding, refreshing, switching and removing servers, the server query source and the
// heartbeat, against the fake server.
#include "src/server/server_management.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <thread>

#include "lib/json/writer.h"
#include "src/common/http/curl_client.h"
#include "lib/json/reader.h"
#include "src/runtime/runtime.h"
#include "src/server/server_commands.h"
#include "src/server/heartbeat.h"
#include "src/server/server_search_source.h"
#include "src/server/sign_in.h"
#include "src/settings/memory_kv_store.h"
#include "tests/fake_server/fake_server.h"

namespace vimo::server {
namespace {

namespace asio = boost::asio;
using ::testing::HasSubstr;
using ::testing::Pair;
using vimo::testing::FakeServer;

// An info reply: the fake server's own, with some members replaced.
std::string info(std::string_view id, bool is_public, std::string_view name = "Fake") {
  // The text is joined without any escaping, so id and name must hold no quotes or backslashes.
  // The endpoint is left empty on purpose: the code under test then has to fall back on the
  // address it already knows. Members such as enabled and available are left out, which exercises
  // their defaults.
  return std::string(R"({"id":")") + std::string(id) + R"(","name":")" + std::string(name) +
         R"(","endpoint":"","provider":{"name":"V","icon":"","website":"","eula":"","privacy_policy":"","banner":"","description":""},"version":{"number":"1"},"updated":"","public":)" +
         (is_public ? "true" : "false") + R"(,"auth_provider":{"sso":{"url":""}}})";
}

// A search source of a built-in feature, which server code must leave alone.
class LocalSource : public search::SearchSource {
 public:
  // The id "applications" is what the heartbeat test looks up at the end to see that this source
  // is still registered.
  search::QuerySource get_type() const override {
    return {std::string(search::kLocalSourceType), "applications", "Applications"};
  }
  runtime::Task<search::SourceResult<search::QueryResponse>> search(
      search::SearchQuery) const override {
    co_return search::QueryResponse{};
  }
};

// Each test gets its own fake server, in-memory stores, registry and Servers, so no record or
// token passes from one test to the next. The HTTP client and the runtime are the real ones, and
// requests do travel to the fake server.
class ManagementTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object is built, and so before any HTTP engine of this suite
  // starts.
  static void SetUpTestSuite() {
    testing::bypass_proxy_for_loopback();
  }
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
  // server.
  void SetUp() override { ASSERT_TRUE(fake_.start()); }
  // Runs while the members still exist. The runtime is shut down before the fixture lets go of its
  // engine, because coroutines on the runtime are the ones that wait for requests on that engine.
  void TearDown() override {
    runtime_.shutdown();
    engine_.reset();
  }

  // Starts the task on the runtime and blocks the calling thread until it is done; an exception
  // from the task is rethrown here. Call it from a thread outside the runtime: a runtime thread
  // would block itself while the task may need it.
  template <class T>
  T run(runtime::Task<T> task) {
    return asio::co_spawn(runtime_.executor(), std::move(task), asio::use_future).get();
  }

  // A stored server on the fake server, as if added and (with a token) signed in.
  Server stored(std::string id, bool is_public, bool token) {
    // Goes straight to the store: no info request is sent, nothing is persisted and no search
    // source is registered, so a test that needs one of these does it itself. The token is derived
    // from the id, so "s1" gets "tok-s1". The returned record is a copy; changes to it count only
    // after another save_server.
    Server s = default_server();
    s.id = id;
    s.builtin = false;
    s.endpoint = fake_.base_url();
    s.is_public = is_public;
    s.available = is_public || token;
    servers_.store.save_server(s);
    if (token) servers_.store.save_access_token({id, "tok-" + id, 3600});
    return s;
  }

  // The registry answers an unknown id with a null pointer.
  bool registered(std::string_view id) { return registry_.get_source(id) != nullptr; }

  // Declaration order matters from here on. servers_ is built from the stores, transport, registry
  // and runtime, so it comes last; members are destroyed in reverse order, which makes it the
  // first to go, while everything it uses still exists.
  FakeServer fake_;
  runtime::Runtime runtime_{2, 1};
  std::shared_ptr<http::detail::CurlEngine> engine_ = http::start_curl_engine();
  http::CurlHttpClient transport_{engine_, {}};
  settings::MemoryKvStores stores_;
  os::MemoryCredentialStore credentials_;
  search::SearchSourceRegistry registry_;
  Servers servers_{stores_,   credentials_, transport_, [] { return std::string("en_US"); },
                   registry_, runtime_};
};

TEST_F(ManagementTest, AddsAServerUnderItsOwnIdentityOnly) {
  // The fake server's own reply: no id, not public, no endpoint.
  ManageResult<Server> added = run(add_vimo_server(servers_, fake_.base_url() + "//"));
  ASSERT_TRUE(added.has_value()) << added.error();
  // The 20 digits are the start of a UUID without its dashes: 12 random digits, the version digit
  // 4, three more, the variant digit (8, 9, a or b) and three more, 12 + 1 + 3 + 1 + 3 = 20.
  EXPECT_THAT(added->id, ::testing::MatchesRegex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{3}"));
  EXPECT_EQ(added->endpoint, fake_.base_url());
  EXPECT_FALSE(added->available);
  EXPECT_FALSE(added->builtin);
  EXPECT_FALSE(registered(added->id));  // not public: searchable after sign-in
  // Compares the complete records, so what the caller gets is exactly what was stored.
  EXPECT_EQ(servers_.store.get_server_by_id(added->id), added);
  // A second store over the same backing stores starts with nothing in memory, so finding the
  // record there shows that it was persisted.
  ServerStore reread(stores_, credentials_);
  ASSERT_TRUE(reread.load_servers().has_value());
  EXPECT_EQ(reread.get_server_by_id(added->id), added);

  // Trailing slashes make no new server; letter case does (and here the reply claims an id).
  EXPECT_EQ(run(add_vimo_server(servers_, fake_.base_url() + "/")).error(),
            "This Vimo server has already been registered.");

  // A second server is needed because the address is compared before any request is sent: at the
  // first address the add would stop there and the id check would not be reached.
  FakeServer other;
  ASSERT_TRUE(other.start());
  struct Case {
    std::string reply_id;
    std::string error;  // empty: added
  } cases[] = {
      {std::string(kDefaultServerId),
       "This Vimo server claims the id of another server: default_vimo_server"},
      {added->id, "This Vimo server claims the id of another server: " + added->id},
  };
  // Puts a known built-in record in place, so that the check after the loop can tell whether a
  // refused claim altered it.
  servers_.store.save_server(default_server());
  for (const Case& c : cases) {
    // fail_path sets a canned reply for one path, and its status need not be a failure: here it is
    // a 200 with a chosen id. The reply stays until it is replaced.
    other.fail_path("/provider/_info", 200, info(c.reply_id, true));
    EXPECT_EQ(run(add_vimo_server(servers_, other.base_url())).error(), c.error);
  }
  EXPECT_EQ(servers_.store.get_server_by_id(kDefaultServerId), default_server());
  // The built-in server and the first one added; the two refused adds left no record behind.
  EXPECT_EQ(servers_.store.get_all_servers().size(), 2u);

  // A fresh id, an empty name, public: available and searchable at once.
  other.fail_path("/provider/_info", 200, info("fresh", true, ""));
  ManageResult<Server> pub = run(add_vimo_server(servers_, other.base_url()));
  ASSERT_TRUE(pub.has_value()) << pub.error();
  // The reply's name was empty, so the add put in its fallback name.
  EXPECT_EQ(pub->name, "Vimo Server");
  EXPECT_TRUE(pub->available);
  EXPECT_TRUE(registered("fresh"));
}

// Each case must end in its own error and leave nothing behind. An add accepts status 200 alone,
// so the 201 with a perfectly good body counts as down; a refresh, by contrast, takes the whole
// range from 200 to 299. The last case is valid JSON that does not fit the Server record, so it
// gets past the status check and fails in parsing.
TEST_F(ManagementTest, AddRefusesWhatDoesNotAnswerWell) {
  FakeServer other;
  ASSERT_TRUE(other.start());
  std::string down = "This Vimo server is possibly down";
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {201, info("x", true), down},
      {500, "{}", down},
      {200, "{\"id\":1}", "Failed to deserialize the response: "},
  };
  for (const Case& c : cases) {
    other.fail_path("/provider/_info", c.status, c.body);
    ManageResult<Server> added = run(add_vimo_server(servers_, other.base_url()));
    ASSERT_FALSE(added.has_value());
    EXPECT_THAT(added.error(), ::testing::StartsWith(c.error));
  }
  // The address is copied while the server still runs. After stop() nothing listens there, so the
  // request itself fails and the error differs from the one for a bad status.
  std::string gone = other.base_url();
  other.stop();
  EXPECT_THAT(run(add_vimo_server(servers_, gone)).error(),
              ::testing::StartsWith("Failed to send request to the server: "));
  EXPECT_TRUE(servers_.store.get_all_servers().size() <= 1u);  // at most the built-in one
  // Registration comes after the parse, so none of the failed adds can have reached the registry.
  EXPECT_TRUE(registry_.get_sources().empty());
}

TEST_F(ManagementTest, RefreshMergesTheReplyOrMarksTheServerOffline) {
  Server signed_in = stored("s1", false, true);
  // The info reply carries no profile. Setting one here lets the test see that the merge takes it
  // from the stored record instead of wiping it.
  signed_in.profile = UserProfile{"u", "n", "e", std::nullopt, std::nullopt};
  servers_.store.save_server(signed_in);
  fake_.fail_path("/provider/_info", 200, info("someone-else", false, "Renamed"));

  // The reply claims the id "someone-else" and the name "Renamed". The merge takes the name but
  // puts the stored id back, since token and search source are filed under that id.
  ManageResult<Server> fresh = run(refresh_vimo_server_info_impl(servers_, "s1"));
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(fresh->id, "s1");  // never the reply's
  EXPECT_EQ(fresh->name, "Renamed");
  EXPECT_EQ(fresh->profile, signed_in.profile);
  EXPECT_EQ(fresh->endpoint, fake_.base_url());  // the reply names none
  EXPECT_TRUE(fresh->available);
  EXPECT_TRUE(registered("s1"));

  // A status outside 200 to 299 marks the server offline, which also takes its source out of the
  // search although its token is still stored.
  fake_.fail_path("/provider/_info", 500, "{}");
  EXPECT_EQ(run(refresh_vimo_server_info_impl(servers_, "s1")).error(),
            "Request failed with status: 500 Internal Server Error");
  EXPECT_FALSE(servers_.store.get_server_by_id("s1")->available);
  EXPECT_FALSE(registered("s1"));

  // Back again: available and searchable.
  fake_.fail_path("/provider/_info", 201, info("", false, "Back"));
  // The 201 is accepted here. The stored server is private but has a token, so available becomes
  // false || true, and registration follows from the same token.
  ASSERT_TRUE(run(refresh_vimo_server_info_impl(servers_, "s1")).has_value());
  EXPECT_TRUE(servers_.store.get_server_by_id("s1")->available);
  EXPECT_TRUE(registered("s1"));

  // An unreadable reply leaves the record as it was and marks nothing.
  fake_.fail_path("/provider/_info", 200, "not json");
  // Parsing fails before the store is touched, and only a failed request or a bad status leads to
  // the offline mark.
  EXPECT_THAT(run(refresh_vimo_server_info_impl(servers_, "s1")).error(),
              ::testing::StartsWith("Failed to deserialize the response: "));
  EXPECT_TRUE(servers_.store.get_server_by_id("s1")->available);

  EXPECT_EQ(run(refresh_vimo_server_info_impl(servers_, "nope")).error(), "Server not found.");
}

// The merge computes available from the record as it was before the reply: on the first refresh
// that is is_public false and no token, so false. Registration looks at the merged record, which
// is public by then, so the source appears at once. On the second refresh the stored record is
// already public and available becomes true.
TEST_F(ManagementTest, PublicFromNowOnIsRegisteredButAvailableOnlyNextTime) {
  stored("s2", false, false);
  fake_.fail_path("/provider/_info", 200, info("", true));
  ASSERT_TRUE(run(refresh_vimo_server_info_impl(servers_, "s2")).has_value());
  EXPECT_FALSE(servers_.store.get_server_by_id("s2")->available);
  EXPECT_TRUE(registered("s2"));
  ASSERT_TRUE(run(refresh_vimo_server_info_impl(servers_, "s2")).has_value());
  EXPECT_TRUE(servers_.store.get_server_by_id("s2")->available);
}

TEST_F(ManagementTest, SwitchesAndRemoval) {
  // Three combinations: private with a token, private without one, and public with one. The first
  // and the last qualify for the search; the middle one does not, whether it is enabled or not.
  stored("signed", false, true);
  stored("anon", false, false);
  stored("pub", true, true);
  for (const char* id : {"signed", "anon", "pub"}) {
    try_register_server_to_search_source(servers_, *servers_.store.get_server_by_id(id));
  }
  EXPECT_TRUE(registered("signed"));
  EXPECT_FALSE(registered("anon"));

  ASSERT_TRUE(disable_server(servers_, "signed").has_value());
  EXPECT_FALSE(registered("signed"));
  EXPECT_FALSE(servers_.store.get_server_by_id("signed")->enabled);
  // Registering a disabled server returns at its first check, so the token it still has makes no
  // difference.
  try_register_server_to_search_source(servers_, *servers_.store.get_server_by_id("signed"));
  EXPECT_FALSE(registered("signed"));  // disabled servers are never searched
  ASSERT_TRUE(enable_server(servers_, "signed").has_value());
  EXPECT_TRUE(registered("signed"));
  // The switch itself succeeds and sets the flag. The source stays out because the server is
  // neither public nor signed in.
  ASSERT_TRUE(enable_server(servers_, "anon").has_value());
  EXPECT_FALSE(registered("anon"));
  EXPECT_TRUE(servers_.store.get_server_by_id("anon")->enabled);

  // For an id that is not in the store, all three operations give the same text.
  for (const char* id : {"nope"}) {
    EXPECT_EQ(enable_server(servers_, id).error(), "No Vimo server with the id nope");
    EXPECT_EQ(disable_server(servers_, id).error(), "No Vimo server with the id nope");
    EXPECT_EQ(run(remove_vimo_server(servers_, id)).error(), "No Vimo server with the id nope");
  }

  // stored() keeps tokens in memory only. They are written out first, so that the checks below can
  // show that a removal rewrites the stored secret.
  ASSERT_TRUE(servers_.store.persist_servers_token().has_value());
  ASSERT_TRUE(run(remove_vimo_server(servers_, "signed")).has_value());
  EXPECT_FALSE(registered("signed"));
  EXPECT_FALSE(servers_.store.get_server_by_id("signed"));
  std::optional<std::string> secret = *credentials_.read(kTokensSecretName);
  ASSERT_TRUE(secret.has_value());
  // All tokens share one secret, so removing a server must drop its entry and keep the others:
  // tok-signed goes while tok-pub stays.
  EXPECT_THAT(*secret, ::testing::Not(HasSubstr("tok-signed")));
  EXPECT_THAT(*secret, HasSubstr("tok-pub"));

  // A public server's token goes too, so the same server can come back as a private one.
  ASSERT_TRUE(run(remove_vimo_server(servers_, "pub")).has_value());
  EXPECT_FALSE(servers_.store.get_server_token("pub"));
  EXPECT_THAT(*credentials_.read(kTokensSecretName).value(), ::testing::Not(HasSubstr("tok-pub")));
  FakeServer other;
  ASSERT_TRUE(other.start());
  // Another address reports the id "pub", which is free again after the removal. Had the token
  // stayed, this private newcomer would have been registered as signed in with it.
  other.fail_path("/provider/_info", 200, info("pub", false));
  ManageResult<Server> back = run(add_vimo_server(servers_, other.base_url()));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_FALSE(back->available);
  EXPECT_FALSE(registered("pub"));

  // A token left behind by an earlier removal is dropped when its server is added again.
  servers_.store.save_access_token({"left", "tok-left", 3600});
  // Written out so that the stale token is in the credential store as well. The add then has to
  // drop it from memory and write the tokens again, which the last check of this test reads back.
  ASSERT_TRUE(servers_.store.persist_servers_token().has_value());
  FakeServer third;
  ASSERT_TRUE(third.start());
  third.fail_path("/provider/_info", 200, info("left", false));
  ManageResult<Server> left = run(add_vimo_server(servers_, third.base_url()));
  ASSERT_TRUE(left.has_value()) << left.error();
  EXPECT_FALSE(servers_.store.get_server_token("left"));
  EXPECT_FALSE(registered("left"));
  EXPECT_THAT(*credentials_.read(kTokensSecretName).value(), ::testing::Not(HasSubstr("tok-left")));
}

TEST_F(ManagementTest, AServerThatTurnsPrivateIsNoLongerSearchedWithoutAToken) {
  stored("p", true, false);
  try_register_server_to_search_source(servers_, *servers_.store.get_server_by_id("p"));
  ASSERT_TRUE(registered("p"));
  fake_.fail_path("/provider/_info", 200, info("", false));
  // The merged record is private and has no token, so registration takes the branch that removes
  // the source.
  ASSERT_TRUE(run(refresh_vimo_server_info_impl(servers_, "p")).has_value());
  EXPECT_FALSE(registered("p"));
  // Nor does a heartbeat round bring it back, whatever the record said before.
  Server p = *servers_.store.get_server_by_id("p");
  p.available = true;
  servers_.store.save_server(p);
  // The cycle's refresh starts from a record that is already private, so available is computed as
  // false || false and the true saved above does not survive.
  HeartbeatLog log;
  run(heartbeat_cycle(servers_, log));
  EXPECT_FALSE(registered("p"));
  EXPECT_FALSE(servers_.store.get_server_by_id("p")->available);
}

TEST_F(ManagementTest, ServerSourceSearches) {
  stored("s1", false, true);
  Server record = *servers_.store.get_server_by_id("s1");
  // Built directly on the HTTP client and a copy of the record, without the registry, so the test
  // covers the source alone.
  ServerSearchSource source(servers_.http, record);
  EXPECT_EQ(source.get_type(), (search::QuerySource{"vimo-servers", "s1", record.name}));
  // The last pair holds the characters that separate query parameters. Sent unescaped, a=b=c&d=e
  // would arrive as a with the value "b=c" and d with the value "e"; the check on the recorded
  // query expects the one pair intact.
  search::SearchQuery query{0, 10, {{"query", "abc"}, {"datasource", "x"}, {"a=b", "c&d=e"}}};

  fake_.reply("GET", "/query/_search",
              {.status = 201,
               .body = R"json({"hits":{"total":{"value":7,"relation":"eq"},"hits":[
                 {"_score":2.5,"_source":{"id":"web","url":"https://example.org/a",
                   "on_opened":{"Application":{"app_path":"/bin/sh"}}}},
                 {"_source":{"id":"none","on_opened":{"Document":{"url":"https://x"}}}},
                 {"_source":{"id":"script","url":"javascript:alert(1)"}},
                 {"_source":{"id":"file","url":"file:///etc/passwd"}},
                 {"_source":{"id":"own","url":"vimo://extensions/x"}}]}})json"});
  search::SourceResult<search::QueryResponse> found = run(source.search(query));
  ASSERT_TRUE(found.has_value()) << found.error().chain_text();
  EXPECT_EQ(found->source.id, "s1");
  // The total is the server's count of matches, not the number of hits in this page, which is 5.
  EXPECT_EQ(found->total_hits, 7u);
  ASSERT_EQ(found->hits.size(), 5u);
  // The first hit brings its own on_opened naming an application, yet what comes out is a document
  // with the hit's url. What a hit opens is worked out from its address and not taken over from
  // the reply.
  EXPECT_EQ(found->hits[0].first.on_opened,
            common::OnOpened{common::OnOpenedDocument{"https://example.org/a"}});
  EXPECT_EQ(found->hits[0].second, 2.5);
  // This hit has no _score in the reply and gets 0.0 instead of failing the page.
  EXPECT_EQ(found->hits[1].second, 0.0);
  // None of these four gets anything to open: the first has no url of its own, only an on_opened,
  // and the others have the schemes javascript, file and vimo. The hits themselves stay in the
  // list.
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_FALSE(found->hits[i].first.on_opened) << found->hits[i].first.id;
  }
  vimo::testing::RecordedRequest sent = fake_.recorded().back();
  // The source was given no token; the client added the one stored for this server's id.
  EXPECT_EQ(sent.headers.at("x-api-token"), "tok-s1");
  EXPECT_THAT(sent.query, ::testing::UnorderedElementsAre(Pair("from", "0"), Pair("size", "10"),
                                                          Pair("query", "abc"),
                                                          Pair("datasource", "x"),
                                                          Pair("a=b", "c&d=e")));

  // A reply with a total but no list of hits is a valid, empty page.
  fake_.reply("GET", "/query/_search", {.body = R"({"hits":{"total":{"value":3,"relation":"eq"}}})"});
  found = run(source.search(query));
  ASSERT_TRUE(found.has_value()) << found.error().chain_text();
  EXPECT_TRUE(found->hits.empty());
  EXPECT_EQ(found->total_hits, 3u);

  using Kind = search::QuerySourceError::Kind;
  // failed_status is filled only when the server answered with an error status. A 200 whose body
  // cannot be read is a decode error without one, and so is a complete JSON object followed by
  // stray text, as in the last case.
  struct Case {
    int status;
    std::string body;
    Kind kind;
    std::optional<std::uint16_t> failed_status;
  } cases[] = {
      {500, "{}", Kind::kHttpRequestError, 500},
      {401, "{}", Kind::kHttpRequestError, 401},
      {200, "", Kind::kDecodeError, std::nullopt},
      {200, R"({"hits":{"total":{"value":0,"relation":"eq"}}} x)", Kind::kDecodeError, std::nullopt},
  };
  for (const Case& c : cases) {
    fake_.reply("GET", "/query/_search", {.status = c.status, .body = c.body});
    found = run(source.search(query));
    ASSERT_FALSE(found.has_value()) << c.body;
    EXPECT_EQ(found.error().kind, c.kind) << c.body;
    EXPECT_EQ(found.error().failed_status, c.failed_status) << c.body;
  }

  // A search may still hold a source whose server has just been removed. Such a source answers
  // with a request error.
  servers_.store.remove_server_by_id("s1");
  found = run(source.search(query));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind, Kind::kHttpRequestError);
}

TEST_F(ManagementTest, HeartbeatKeepsTheRegistryInStep) {
  // This source belongs to no server. It has to survive all the cycles, which the last line of the
  // test checks.
  registry_.register_source(std::make_shared<LocalSource>());
  stored("s1", false, true);
  try_register_server_to_search_source(servers_, *servers_.store.get_server_by_id("s1"));
  // Says available, is not registered, and its reply cannot be read: the heartbeat adds it.
  Server unread = stored("s2", true, false);
  // Kept apart from fake_, because a canned info reply applies to a path for the whole server:
  // s2's garbage would otherwise reach s1 as well.
  FakeServer other;
  ASSERT_TRUE(other.start());
  unread.endpoint = other.base_url();
  servers_.store.save_server(unread);
  other.fail_path("/provider/_info", 200, "garbage");

  // Each wait is one step of the test: what the cycle before it did is checked there.
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::function<void()>> steps = {
      [&] {
        EXPECT_TRUE(registered("s1"));
        EXPECT_TRUE(registered("s2"));
        fake_.fail_path("/provider/_info", 503, "{}");  // s1 goes offline
      },
      [&] {
        EXPECT_FALSE(servers_.store.get_server_by_id("s1")->available);
        EXPECT_FALSE(registered("s1"));
        fake_.clear_failures();  // and comes back
      },
      [&] {
        EXPECT_TRUE(servers_.store.get_server_by_id("s1")->available);
        EXPECT_TRUE(registered("s1"));
      },
  };
  // Stands in for the real wait and steers the loop. The step number is read before the period is
  // added, so the calls are steps 0, 1 and 2, and the answers are true, true and false; the false
  // ends the loop. The coroutine reaches the locals through the closure, so this object has to
  // live until the loop has finished.
  HeartbeatSleep sleep = [&](std::chrono::milliseconds period) -> Task<bool> {
    std::size_t step = waits.size();
    waits.push_back(period);
    if (step < steps.size()) steps[step]();
    co_return step + 1 < steps.size();
  };
  run(heartbeat_worker_loop(servers_, sleep));
  // Three waits, one after each cycle, each asked for with the regular period.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(3, kHeartbeatPeriod));
  EXPECT_TRUE(registered("applications"));
}

TEST_F(ManagementTest, SignInStoresTheCodeAsTokenThenTheProfile) {
  stored("s1", false, false);
  Server off = stored("off", false, false);
  off.enabled = false;
  servers_.store.save_server(off);
  // Counting the requests before and after shows that a callback for an unknown server is refused
  // without anything being sent.
  std::size_t before = fake_.recorded().size();
  EXPECT_EQ(run(handle_sso_callback(servers_, "nope", "r1", "secret-code")).error(),
            "Server not found for ID: nope, Request ID: r1");
  EXPECT_EQ(fake_.recorded().size(), before);

  fake_.reply("GET", "/account/profile", {.body = R"({"id":"u1","name":"Ann","email":"a@x"})"});
  // A callback is accepted only with a request id handed out by start() for the same server, so
  // each sign-in here begins with one.
  std::string r1 = servers_.sign_in_requests.start("s1");
  ASSERT_TRUE(run(handle_sso_callback(servers_, "s1", r1, "code-1")).has_value());
  // The code from the callback becomes the access token as it is; it is not exchanged for another
  // one. The profile request that follows already carries it, as the next check shows.
  EXPECT_EQ(servers_.store.get_server_token("s1"), (ServerAccessToken{"s1", "code-1", 3600}));
  EXPECT_EQ(fake_.recorded().back().headers.at("x-api-token"), "code-1");
  std::optional<Server> s1 = servers_.store.get_server_by_id("s1");
  EXPECT_TRUE(s1->available);
  EXPECT_EQ(s1->profile->name, "Ann");
  EXPECT_TRUE(registered("s1"));
  // Servers and tokens are persisted separately, so both are loaded into a fresh store to show
  // that the sign-in wrote both.
  ServerStore reread(stores_, credentials_);
  ASSERT_TRUE(reread.load_servers().has_value());
  ASSERT_TRUE(reread.load_servers_token().has_value());
  EXPECT_EQ(reread.get_server_by_id("s1"), s1);
  EXPECT_EQ(reread.get_server_token("s1")->access_token, "code-1");

  std::string r2 = servers_.sign_in_requests.start("off");
  ASSERT_TRUE(run(handle_sso_callback(servers_, "off", r2, "code-2")).has_value());
  EXPECT_FALSE(registered("off"));  // a disabled server signs in but is not searched

  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {401, "{}", "Failed to get user profile: Failed to read response body: HTTP request failed"},
      {200, "", "Failed to get user profile: Profile not found or empty response"},
      {200, " ", "Failed to get user profile: Failed to parse response: "},
  };
  // The token is stored before the profile is fetched, so a failing profile fails the sign-in but
  // leaves the new token in place. Each round starts a new request, because one that was used is
  // refused. A body with only a blank is not empty, so it gets as far as the parser and has a
  // different error from the empty one.
  for (const Case& c : cases) {
    fake_.reply("GET", "/account/profile", {.status = c.status, .body = c.body});
    std::expected<void, std::string> signed_in =
        run(handle_sso_callback(servers_, "s1", servers_.sign_in_requests.start("s1"), "code-3"));
    ASSERT_FALSE(signed_in.has_value());
    EXPECT_THAT(signed_in.error(), ::testing::StartsWith(c.error));
    EXPECT_THAT(signed_in.error(), ::testing::Not(HasSubstr("code-3")));
    EXPECT_EQ(servers_.store.get_server_token("s1")->access_token, "code-3");  // kept
  }
}

// A heartbeat cycle that falls between the token and the profile of a sign-in (its refresh
// of the server changes nothing: the reply cannot be read) finds the server registered and
// available, and leaves it in the search.
TEST_F(ManagementTest, SignInStaysSearchableThroughAHeartbeatCycle) {
  FakeServer remote;
  HeartbeatLog log;
  remote.routes([&](httplib::Server& server) {
    server.Get("/account/profile", [&](const httplib::Request&, httplib::Response& res) {
      // Runs on the fake server's own thread while the sign-in is suspended on this very reply, so
      // the cycle falls exactly between token and profile. Blocking here is fine, as no runtime
      // thread is held. The cycle asks this same server for its info, so the server must answer a
      // second request while this one is open.
      run(heartbeat_cycle(servers_, log));
      res.set_content(R"({"id":"u1","name":"Ann","email":"a@x"})", "application/json");
    });
  });
  ASSERT_TRUE(remote.start());
  remote.fail_path("/provider/_info", 200, "garbage");
  Server s1 = stored("s1", false, false);
  // stored() points the record at fake_; it is moved to the server whose profile route runs the
  // cycle.
  s1.endpoint = remote.base_url();
  servers_.store.save_server(s1);

  std::string request = servers_.sign_in_requests.start("s1");
  ASSERT_TRUE(run(handle_sso_callback(servers_, "s1", request, "code-1")).has_value());
  EXPECT_EQ(remote.requests("/provider/_info"), 1);  // the cycle ran within the sign-in
  // The log lists the sources the cycle took out of the search, and there should be none.
  EXPECT_THAT(log.removed, ::testing::IsEmpty());
  EXPECT_TRUE(servers_.store.get_server_by_id("s1")->available);
  EXPECT_TRUE(registered("s1"));
}

// A callback that this program did not start, or one replayed, changes nothing and sends
// nothing: the token stays the one of the real sign-in.
TEST_F(ManagementTest, SignInRefusesCallbacksItDidNotStart) {
  stored("s1", false, false);
  stored("s2", false, false);
  fake_.reply("GET", "/account/profile", {.body = R"({"id":"u1","name":"Ann","email":"a@x"})"});
  // Two requests are started, one for each server. The first is used up by the sign-in below; the
  // second stays open and serves as a genuine id presented for the wrong server.
  std::string mine = servers_.sign_in_requests.start("s1");
  std::string for_s2 = servers_.sign_in_requests.start("s2");
  ASSERT_TRUE(run(handle_sso_callback(servers_, "s1", mine, "good")).has_value());

  // Taken after the good sign-in, so that a request sent by any refused callback would change the
  // count.
  std::size_t before = fake_.recorded().size();
  struct Case {
    std::string server;
    std::string request;
    std::string error;
  } cases[] = {
      {"s1", mine, "has been used already"},
      {"s1", "forged", "was not started by this program"},
      {"s1", for_s2, "was started for another server"},
  };
  for (const Case& c : cases) {
    std::expected<void, std::string> refused =
        run(handle_sso_callback(servers_, c.server, c.request, "attacker-code"));
    ASSERT_FALSE(refused.has_value()) << c.request;
    EXPECT_THAT(refused.error(), HasSubstr(c.error));
    // Refusals must not repeat the code: error texts reach the interface, and the code would have
    // become the token.
    EXPECT_THAT(refused.error(), ::testing::Not(HasSubstr("attacker-code")));
  }
  EXPECT_EQ(servers_.store.get_server_token("s1")->access_token, "good");
  EXPECT_FALSE(servers_.store.get_server_token("s2"));
  EXPECT_EQ(fake_.recorded().size(), before);

  // A code that cannot travel in a header is refused before the request is taken, so the
  // real callback still signs in; a huge request id is refused without being echoed.
  std::string pending = servers_.sign_in_requests.start("s2");
  // 8 << 20 is 8,388,608 characters, far more than a header should carry. The next code contains a
  // line break that would end the header and begin another, and the one after it a space. All of
  // them are tried with the same pending request.
  for (const std::string& code : {std::string(8 << 20, 'c'), std::string("a\r\nX-Evil: 1"),
                                  std::string("with space"), std::string()}) {
    std::expected<void, std::string> refused =
        run(handle_sso_callback(servers_, "s2", pending, code));
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), HasSubstr("not a usable access token"));
  }
  // The code is usable this time, so the refusal comes from the request id. The limit of 200
  // characters on the message shows that the id of over eight million is not copied into it.
  std::expected<void, std::string> huge_id =
      run(handle_sso_callback(servers_, "s2", std::string(8 << 20, 'r'), "fine"));
  ASSERT_FALSE(huge_id.has_value());
  EXPECT_LT(huge_id.error().size(), 200u);
  EXPECT_FALSE(servers_.store.get_server_token("s2"));
  EXPECT_EQ(fake_.recorded().size(), before);
  // The same request that went with the four refused codes still works, so none of them used it
  // up.
  ASSERT_TRUE(run(handle_sso_callback(servers_, "s2", pending, "good-2")).has_value());
  EXPECT_EQ(servers_.store.get_server_token("s2")->access_token, "good-2");
}

TEST_F(ManagementTest, StartsASignInAtTheServersOwnPage) {
  Server s1 = stored("s1", false, false);
  s1.auth_provider.sso.url = "https://sso.example.org/login";
  servers_.store.save_server(s1);
  std::expected<SignInStart, std::string> started = start_sso_sign_in(servers_, "s1");
  ASSERT_TRUE(started.has_value()) << started.error();
  // The address is the server's own sign-in page, followed by a slash and a query naming the
  // server, the product and the request. The request id ties the later callback to this start.
  EXPECT_EQ(started->url, "https://sso.example.org/login/?provider=s1&product=vimo&request_id=" +
                              started->request_id);
  EXPECT_EQ(servers_.sign_in_requests.size(), 1u);

  struct Case {
    std::string sso;
    std::string error;
  } cases[] = {
      {"", "This Vimo server offers no single sign-on"},
      {"javascript:alert(1)", "The sign-in address of this Vimo server is not a web page"},
      {"file:///etc/passwd", "The sign-in address of this Vimo server is not a web page"},
  };
  // The same record is saved again with another address each time. Without an address there is no
  // single sign-on at all; an address with a scheme other than a web one gets a different error.
  for (const Case& c : cases) {
    s1.auth_provider.sso.url = c.sso;
    servers_.store.save_server(s1);
    EXPECT_EQ(start_sso_sign_in(servers_, "s1").error(), c.error) << c.sso;
  }
  EXPECT_EQ(start_sso_sign_in(servers_, "nope").error(), "Server not found for ID: nope");
  EXPECT_EQ(servers_.sign_in_requests.size(), 1u);  // refusals start nothing
}

TEST_F(ManagementTest, SystemSettingsAreTheServersJsonAndAnErrorStatusFails) {
  stored("s1", false, true);
  fake_.reply("GET", "/settings", {.body = R"({"chat":{"start_page":1.50}})"});
  std::expected<json::Value, std::string> settings = run(get_system_settings(servers_, "s1"));
  ASSERT_TRUE(settings.has_value()) << settings.error();
  // The number comes back as 1.50 with its trailing zero, so settings pass through without their
  // numbers being reformatted.
  EXPECT_EQ(json::to_compact(*settings), R"({"chat":{"start_page":1.50}})");
  for (int status : {401, 500}) {
    // The body is valid JSON on purpose: only the status can make this fail, and without that
    // check the error object would be taken for the settings.
    fake_.reply("GET", "/settings", {.status = status, .body = R"({"error":"no"})"});
    settings = run(get_system_settings(servers_, "s1"));
    ASSERT_FALSE(settings.has_value()) << status;
    EXPECT_THAT(settings.error(), HasSubstr(std::to_string(status))) << settings.error();
  }
  fake_.reply("GET", "/settings", {.body = ""});
  EXPECT_EQ(run(get_system_settings(servers_, "s1")).error(), "error decoding response body");
}

// The worker runs on its own thread until its owner goes: the destruction aborts a request
// under way and waits for the loop, so nothing of the services is used afterwards.
TEST_F(ManagementTest, HeartbeatWorkerStopsWithItsOwner) {
  fake_.reply("GET", "/connector/_search", {.body = "{}", .delay_ms = 60'000});
  // Has its own Servers, because destroying that object is what is tested. It shares the fixture's
  // stores, transport and runtime, which live on afterwards.
  auto own = std::make_unique<Servers>(stores_, credentials_, transport_,
                                       [] { return std::string("en_US"); }, registry_, runtime_);
  Server s = default_server();
  s.id = "s1";
  s.builtin = false;
  s.endpoint = fake_.base_url();
  // Saved before the worker starts, so that its first cycle already finds a server to ask.
  own->store.save_server(s);
  own->heartbeat->start();
  own->heartbeat->start();  // once only
  // The refresh asks for the connectors only after the info reply has been saved. Once this path
  // shows up in the record, the worker is waiting for the delayed reply, and that is the moment to
  // destroy its owner.
  auto reached_connectors = [&] {
    for (const auto& r : fake_.recorded()) {
      if (r.path == "/connector/_search") return true;
    }
    return false;
  };
  while (!reached_connectors()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  own.reset();  // returns although the connector reply is a minute away
  // There is no value to compare: getting here at all is the result.
  SUCCEED();
}

// The interface's path through the commands: add, sign in, search, switch off, log out,
// remove.
TEST_F(ManagementTest, CommandsAddSignInSearchDisableRemove) {
  dispatch::CommandTable table;
  register_server_commands(table, servers_);
  // The arguments live in this call, and run() blocks until the handler's task has finished, so
  // the task cannot outlive them.
  auto call = [&](std::string_view name, std::string_view args) {
    dispatch::CommandArgs a(name, json::parse(args).value());
    return run(table.find(name)->async(a));
  };
  // Handlers reply in two forms, ready JSON text or a JSON value, and this brings both to one
  // string. An error is written as JSON behind a prefix, so its quotes show up in the expected
  // text.
  auto text = [](const dispatch::HandlerResult& r) {
    if (!r.has_value()) return "error: " + json::to_compact(r.error());
    return r->json_text.empty() ? json::to_compact(r->value) : r->json_text;
  };

  dispatch::HandlerResult added = call("add_vimo_server", R"({"endpoint":")" + fake_.base_url() + R"("})");
  ASSERT_TRUE(added.has_value()) << text(added);
  // The fake server reports no id, so the one the add invented has to be read from the reply. An
  // add answers with JSON text, which is why json_text is parsed here, while the sign-in start
  // below answers with a value.
  std::string id = json::parse(added->json_text).value().as_object().find("id")->as_string();
  EXPECT_FALSE(registered(id));

  fake_.reply("GET", "/account/profile", {.body = R"({"id":"u1","name":"Ann","email":"a@x"})"});
  // The sign-in address is put into the stored record directly, since start_sso_sign_in refuses a
  // server without one.
  Server with_sso = *servers_.store.get_server_by_id(id);
  with_sso.auth_provider.sso.url = fake_.base_url() + "/sso";
  servers_.store.save_server(with_sso);
  dispatch::HandlerResult started = call("start_sso_sign_in", R"({"serverId":")" + id + R"("})");
  ASSERT_TRUE(started.has_value()) << text(started);
  std::string request = started->value.as_object().find("requestId")->as_string();
  EXPECT_THAT(started->value.as_object().find("url")->as_string(),
              ::testing::EndsWith("&request_id=" + request));
  dispatch::HandlerResult signed_in =
      call("handle_sso_callback",
           R"({"serverId":")" + id + R"(","requestId":")" + request + R"(","code":"c0de"})");
  ASSERT_TRUE(signed_in.has_value()) << text(signed_in);
  EXPECT_TRUE(registered(id));
  EXPECT_EQ(text(call("get_user_profiles", R"({"serverId":")" + id + R"("})")),
            R"({"id":"u1","name":"Ann","email":"a@x","avatar":null,"preferences":null})");

  fake_.reply("GET", "/query/_search",
              {.body = R"({"hits":{"total":{"value":1,"relation":"eq"},"hits":[{"_score":1,"_source":{"id":"d1","url":"https://example.org"}}]}})"});
  // Goes through the source that the sign-in registered, the same object the federated search
  // would use.
  search::SourceResult<search::QueryResponse> found =
      run(registry_.get_source(id)->search({0, 10, {{"query", "a"}}}));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->hits.at(0).first.id, "d1");

  dispatch::HandlerResult listed = call("list_vimo_servers", "{}");
  ASSERT_TRUE(listed.has_value()) << text(listed);
  EXPECT_THAT(text(listed), HasSubstr(R"("available":true)"));

  EXPECT_EQ(text(call("disable_server", R"({"id":")" + id + R"("})")), "null");
  EXPECT_FALSE(registered(id));
  // Disabling removed only the source and the flag. The token is still stored, so enabling makes
  // the server searchable again without a new sign-in.
  EXPECT_EQ(text(call("enable_server", R"({"id":")" + id + R"("})")), "null");
  EXPECT_TRUE(registered(id));

  EXPECT_EQ(text(call("remove_vimo_server", R"({"id":")" + id + R"("})")), "null");
  EXPECT_FALSE(registered(id));
  EXPECT_FALSE(servers_.store.get_server_token(id));
  EXPECT_THAT(credentials_.read(kTokensSecretName)->value_or(""), ::testing::Not(HasSubstr("c0de")));
  // The record is gone, so the refresh stops at its lookup, before any request, and the text comes
  // back as an error.
  EXPECT_EQ(text(call("refresh_vimo_server_info", R"({"id":")" + id + R"("})")),
            R"(error: "Server not found.")");
}

TEST(HeartbeatLog, ListsPairsQuoted) {
  // An empty list still gets its brackets. In the second check the quotes inside the name and the
  // single backslash at the end of the id are each written with a backslash before them, so a name
  // cannot break up the list in the log.
  EXPECT_EQ(heartbeat_list_text({}), "[]");
  EXPECT_EQ(heartbeat_list_text({{"a", "N \"q\""}, {"b\\", "M"}}),
            R"([("a", "N \"q\""), ("b\\", "M")])");
}

}  // namespace
}  // namespace vimo::server
