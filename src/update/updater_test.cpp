// The updater against the fake release server: checks, signatures, installation in place
// and every way an installation can fail without touching the installed program.
#include "src/update/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <future>
#include <fstream>
#include <sstream>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/common/http/curl_client.h"
#include "src/ports/recording_event_sink.h"
#include "src/settings/memory_kv_store.h"
#include "src/dispatch/dispatcher.h"
#include "src/update/signature.h"
#include "src/update/update_commands.h"
#include "tests/support/temp_dir.h"
#include "tests/update/fake_release_server.h"
#include "tests/update/release_signing.h"

namespace vimo::update {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A file that cannot be opened reads as an empty text, so comparing with the expected content also
// catches a missing file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the caller goes on.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Repeatable bytes without a short period. `i * 31` alone would repeat after 256 bytes; the
// shifted term moves the pattern on, so with seed 'a' (97) byte 0 is 97 and byte 256 is 99.
// Misplaced or missing blocks therefore show up in a comparison.
std::string package_bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 31 + (i >> 7));
  return bytes;
}

// A test publishes a release on the fake server, lets an `Updater` check and install it over a
// small file standing for the program, then looks at that file, its folder and the recorded
// events. Server, signing key and folder are new for each test.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vimo::testing::bypass_proxy_for_loopback(); }

  void SetUp() override {
    ASSERT_TRUE(release_.started());
    executable_ = dir_.path() / "vimo";
    write_file(executable_, "the installed program");
    chmod(executable_.c_str(), 0755);
    // Regular endpoints, snapshot endpoints, then the public key matching `key_`, with which
    // `publish` signs by default.
    settings_ = {{release_.endpoint()}, {release_.snapshot_endpoint()},
                 vimo::testing::public_key_setting(key_)};
  }
  // Shuts the runtime down while the members its tasks may use still exist.
  void TearDown() override { runtime_.shutdown(); }

  // Each call destroys the former `Updater` and with it the release it remembered, so a test that
  // checks and then installs has to keep the returned reference and not call this in between.
  Updater& updater(std::uint64_t cap = kDefaultMaxPackageBytes) {
    updater_ = std::make_unique<Updater>(UpdateServices{
        .runtime = runtime_,
        .http = transport_,
        .events = events_,
        .settings = [this] { return settings_; },
        .executable = executable_,
        .current_version = "0.10.0-2619",
        .arch = "x86_64",
        .max_package_bytes = cap});
    return *updater_;
  }

  template <class T>
  T run(runtime::Task<T> task) {
    // Blocks the test's thread until the task has finished on the runtime's threads; an exception
    // thrown in the task is thrown again here.
    return boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future)
        .get();
  }

  // Publishes `version` whose package `name` holds `bytes`, signed with `key_` unless a
  // signature is given.
  void publish(const std::string& version, const std::string& name, const std::string& bytes,
               std::optional<std::string> signature = std::nullopt,
               std::optional<std::uint64_t> size = std::nullopt) {
    release_.add_package(name, bytes);
    json::Object manifest{{"version", version},
                          {"notes", "notes"},
                          {"url", release_.package_url(name)},
                          {"signature", signature.value_or(vimo::testing::sign_release(key_, bytes))}};
    // Without a size the manifest lacks the field, and the updater then skips its comparison with
    // the bytes received.
    if (size) manifest.insert_or_assign("size", json::Value(*size));
    release_.publish(json::to_compact(json::Value(std::move(manifest))));
  }

  // One `Updater` does both steps, since the install needs the release its own check remembered.
  // The "check: " prefix keeps a failure of the check from passing for one of the installation.
  std::expected<void, std::string> check_and_install(const std::string& version,
                                                     std::uint64_t cap = kDefaultMaxPackageBytes) {
    Updater& u = updater(cap);
    auto found = run(u.check(false));
    if (!found) return std::unexpected("check: " + found.error());
    if (!*found) return std::unexpected(std::string("check: no update"));
    return run(u.install(version, "progress-1"));
  }

  // The files in the executable's folder other than the executable.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      // The staged file is created in this same folder, so one left behind by a failed
      // installation would be listed here.
      if (entry.path() != executable_) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  vimo::testing::FakeReleaseServer release_;
  vimo::testing::TestKey key_ = vimo::testing::generate_test_key();
  vimo::testing::TempDir dir_;
  std::filesystem::path executable_;
  UpdaterSettings settings_;
  RecordingEventSink events_;
  runtime::Runtime runtime_{2, 1};
  std::shared_ptr<http::detail::CurlEngine> engine_ = http::start_curl_engine();
  http::CurlHttpClient transport_{engine_, {}};
  // Declared last and so destroyed first, before the runtime, transport and event sink it holds
  // references to. In the same way `engine_` stands before `transport_`, which is built from it.
  std::unique_ptr<Updater> updater_;
};

TEST(UpdateEndpoint, PlaceholdersPlainOrPercentEncodedAreReplacedEncoded) {
  // The encoded braces are accepted in upper and lower case, and a placeholder may occur twice. In
  // the inserted version "+" becomes %2B and the space %20, while dots and hyphens stay as they
  // are.
  EXPECT_EQ(render_endpoint("https://h/a.json?t={{target}}&a=%7B%7Barch%7D%7D"
                            "&v=%7b%7bcurrent_version%7d%7d&again={{target}}",
                            "linux", "x86_64", "0.10.0-SNAPSHOT+b 1"),
            "https://h/a.json?t=linux&a=x86_64&v=0.10.0-SNAPSHOT%2Bb%201&again=linux");
}

TEST(UpdateSettings, StoredTextsReplaceTheBuiltInOnes) {
  settings::MemoryKvStores stores;
  UpdaterSettings built_in{{"https://built-in"}, {"https://snapshot"}, "KEY"};
  // Nothing is stored yet, so the built-in key applies.
  EXPECT_EQ(stored_settings(stores, built_in).pubkey, "KEY");
  auto store = stores.open("vimo_tauri_store");
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->set("update_endpoint", json::Value("http://127.0.0.1:1/x")).has_value());
  ASSERT_TRUE((*store)->set("update_pubkey", json::Value(42)).has_value());  // not a text
  // One endpoint is stored, the snapshot endpoint is not, and the key is stored as a number: just
  // the first replaces its built-in value.
  UpdaterSettings s = stored_settings(stores, built_in);
  EXPECT_THAT(s.endpoints, ElementsAre("http://127.0.0.1:1/x"));
  EXPECT_THAT(s.snapshot_endpoints, ElementsAre("https://snapshot"));
  EXPECT_EQ(s.pubkey, "KEY");
}

TEST(UpdateSignature, VerifiesTheExactBytesWithTheConfiguredKey) {
  vimo::testing::TestKey key = vimo::testing::generate_test_key();
  vimo::testing::TestKey other = vimo::testing::generate_test_key();
  const std::string bytes = package_bytes(100'000, 'a');
  std::string tampered = bytes;
  tampered[70'000] ^= 1;
  // A trusted comment changed under the signature made for another one.
  auto forged_comment = [&] {
    auto signature = parse_signature(vimo::testing::sign_release(key, bytes));
    // The first signature covers the file alone and still holds; the second one also covers the
    // comment, so it is the one that has to refuse this.
    signature->trusted_comment = "timestamp:1\tfile:other";
    return *signature;
  };
  struct Case {
    std::string name;
    std::string file;
    std::string signature;
    bool ok;
  };
  // Signatures made with a third argument of false are plain ones over the file itself; the others
  // cover its hash. The two kinds take different paths through the verification, so each is tried
  // with intact and with changed bytes.
  const Case cases[] = {
      {"prehashed", bytes, vimo::testing::sign_release(key, bytes), true},
      {"plain", bytes, vimo::testing::sign_release(key, bytes, false), true},
      {"empty file", "", vimo::testing::sign_release(key, ""), true},
      {"one bit changed", tampered, vimo::testing::sign_release(key, bytes), false},
      {"plain, one bit changed", tampered, vimo::testing::sign_release(key, bytes, false), false},
      {"cut short", bytes.substr(0, 50'000), vimo::testing::sign_release(key, bytes), false},
  };
  vimo::testing::TempDir dir;
  auto public_key = parse_public_key(vimo::testing::public_key_setting(key));
  ASSERT_TRUE(public_key.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / "f", c.file);
    int fd = open((dir.path() / "f").c_str(), O_RDONLY);
    auto signature = parse_signature(c.signature);
    ASSERT_TRUE(signature.has_value()) << signature.error();
    EXPECT_EQ(verify_file(*public_key, *signature, fd).has_value(), c.ok);
    close(fd);
  }
  write_file(dir.path() / "f", bytes);
  // Both verifications below share this descriptor, which works because `verify_file` reads from
  // the start of the file wherever the last read ended.
  int fd = open((dir.path() / "f").c_str(), O_RDONLY);
  // A correct signature over the same bytes, made with a different key: the refusal has to name
  // the key and not a damaged file.
  auto by_other = parse_signature(vimo::testing::sign_release(other, bytes));
  EXPECT_THAT(verify_file(*public_key, *by_other, fd).error(), HasSubstr("not with the configured key"));
  EXPECT_FALSE(verify_file(*public_key, forged_comment(), fd).has_value());
  close(fd);

  // The same bad texts go to both parsers, which must return an error and not a partly filled key
  // or signature.
  for (std::string_view bad : {"", "not base64!", "aGVsbG8="}) {
    EXPECT_FALSE(parse_signature(bad).has_value()) << bad;
    EXPECT_FALSE(parse_public_key(bad).has_value()) << bad;
  }
}

TEST_F(UpdaterTest, OffersOnlyANewerReleaseAndAsksWithThisProgramsIdentity) {
  struct Case {
    std::string published;
    bool offered;
  };
  // The running version is 0.10.0-2619. Build 2700 of 0.10.0 is not offered although its number is
  // higher, while 0.10.1-100 is offered although 100 is below 2619: the version decides, not the
  // build.
  const Case cases[] = {
      {"", false},                    // nothing published (204)
      {"0.10.0-2700", false},         // the same release, a later build
      {"0.10.0-SNAPSHOT-9999", false},
      {"1.0.0-rc1", false},           // not a version of ours
      {"0.10.1-100", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.published);
    if (c.published.empty()) {
      release_.publish("");
    } else {
      publish(c.published, "p", "bytes");
    }
    auto found = run(updater().check(false));
    // Having nothing to offer is a success with an empty optional, so the rows that are not
    // offered must pass this too.
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->has_value(), c.offered);
    if (c.offered) EXPECT_EQ((*found)->version, c.published);
  }
  // The query of the last check shows the endpoint's placeholders filled with the updater's
  // architecture, version and default target.
  EXPECT_EQ(release_.manifest_queries().back(),
            "arch=x86_64&current_version=0.10.0-2619&target=linux");
}

TEST_F(UpdaterTest, SnapshotManifestFirstThenTheRegularOne) {
  publish("0.10.1-1", "p", "bytes");
  // No snapshot published (404): the regular manifest answers.
  auto found = run(updater().check(true));
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->version, "0.10.1-1");
  // The package address leads nowhere, which does not matter because a check reads the manifest
  // without fetching the package.
  release_.publish_snapshot(R"({"version":"0.10.2-SNAPSHOT-5","url":"http://127.0.0.1:1/p","signature":"x"})");
  found = run(updater().check(true));
  ASSERT_TRUE(found.has_value() && found->has_value());
  // The regular manifest still offers 0.10.1-1, so this version shows that the first readable
  // manifest ends the search.
  EXPECT_EQ((*found)->version, "0.10.2-SNAPSHOT-5");
  // Without snapshots the snapshot manifest is not asked.
  const size_t asked = release_.manifest_queries().size();
  found = run(updater().check(false));
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->version, "0.10.1-1");
  // Exactly one more request: the regular endpoint was asked and the snapshot one was not.
  EXPECT_EQ(release_.manifest_queries().size(), asked + 1);
}

TEST_F(UpdaterTest, AManifestThatCannotBeReadFailsTheCheck) {
  // A text that is not JSON, an object without address and signature, and an address that is a
  // local file instead of a web address. All three must fail the check, not pass as "no update".
  for (std::string manifest : {std::string("not json"), std::string(R"({"version":"0.11.0-1"})"),
                               std::string(R"({"version":"0.11.0-1","url":"file:///etc/passwd","signature":"x"})")}) {
    SCOPED_TRACE(manifest);
    release_.publish(manifest);
    EXPECT_FALSE(run(updater().check(false)).has_value());
  }
  // Nothing answers on this port, so the request itself fails and the error comes from the fetch,
  // not from the manifest.
  settings_.endpoints = {"http://127.0.0.1:1/nothing-listens"};
  settings_.snapshot_endpoints.clear();
  EXPECT_THAT(run(updater().check(false)).error(), HasSubstr("cannot be fetched"));
}

TEST_F(UpdaterTest, InstallsTheSignedPackageInPlaceWithProgress) {
  const std::string bytes = package_bytes(1'000'000, 'x');
  // Naming the size in the manifest makes the updater compare it with the bytes received, here
  // with a match.
  publish("0.10.1-1", "vimo", bytes, std::nullopt, bytes.size());
  // Comparing with a successful result, instead of asking `has_value`, lets a failing test show
  // the error.
  ASSERT_EQ(check_and_install("0.10.1-1"), (std::expected<void, std::string>()));
  EXPECT_EQ(read_file(executable_), bytes);
  struct stat st{};
  ASSERT_EQ(stat(executable_.c_str(), &st), 0);
  // The staged file starts with mode 0600, so 0755 proves that the old program's permissions were
  // carried over.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_THAT(leftovers(), IsEmpty());

  std::vector<std::string> emitted = events_.emitted();
  ASSERT_GE(emitted.size(), 3u);
  EXPECT_EQ(emitted.front(), R"(progress-1 {"event":"Started","data":{"contentLength":1000000}})");
  EXPECT_EQ(emitted.back(), R"(progress-1 {"event":"Finished"})");
  // How the bytes are split depends on the network pieces, so the sum is checked and not the
  // single events. With a step of 262,144 bytes, 1,000,000 bytes give at most three full reports
  // and one for the rest.
  std::uint64_t sum = 0;
  // Skips the first event, "Started", and the last, "Finished".
  for (size_t i = 1; i + 1 < emitted.size(); ++i) {
    auto payload = json::parse(emitted[i].substr(std::string("progress-1 ").size()));
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->find("event")->as_string(), "Progress");
    sum += *payload->find("data")->find("chunkLength")->as_u64();
  }
  EXPECT_EQ(sum, bytes.size());
}

TEST_F(UpdaterTest, AFailedInstallationLeavesTheProgramUntouched) {
  const std::string bytes = package_bytes(600'000, 'y');
  std::string tampered = bytes;
  tampered[12345] ^= 0x20;
  vimo::testing::TestKey stranger = vimo::testing::generate_test_key();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::uint64_t cap = kDefaultMaxPackageBytes;
    std::string error;
  };
  // The rows fail at different steps, and the error text tells which one refused. Without a size
  // in the manifest the 600,000 bytes meet the 100,000 cap at the response's length; with it they
  // are refused before the download. A manifest naming 600,001 bytes fails after the last piece,
  // and the tampered package only when its signature is verified.
  const Case cases[] = {
      {"tampered package",
       [&] { publish("0.10.1-1", "t", tampered, vimo::testing::sign_release(key_, bytes)); },
       kDefaultMaxPackageBytes, "signature does not match"},
      {"signed by another key",
       [&] { publish("0.10.1-1", "o", bytes, vimo::testing::sign_release(stranger, bytes)); },
       kDefaultMaxPackageBytes, "not with the configured key"},
      {"truncated download",
       [&] {
         publish("0.10.1-1", "cut", bytes);
         release_.set_truncated("cut", true);
       },
       kDefaultMaxPackageBytes, "broke off"},
      {"over the cap by its length", [&] { publish("0.10.1-1", "big", bytes); }, 100'000,
       "larger than the limit of 100000 bytes"},
      {"over the cap by the manifest",
       [&] { publish("0.10.1-1", "big2", bytes, std::nullopt, bytes.size()); }, 100'000,
       "larger than the limit"},
      {"not the size the manifest names",
       [&] { publish("0.10.1-1", "short", bytes, std::nullopt, bytes.size() + 1); },
       kDefaultMaxPackageBytes, "the release names"},
      {"malformed signature", [&] { publish("0.10.1-1", "m", bytes, "bm90IGEgc2lnbmF0dXJl"); },
       kDefaultMaxPackageBytes, "signature is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row publishes the same version anew under its own package name, so cutting "cut" short
    // does not affect the rows after it.
    c.arrange();
    auto installed = check_and_install("0.10.1-1", c.cap);
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error(), HasSubstr(c.error));
    // The two checks together: the old program is intact, and the partly or fully written new file
    // is gone.
    EXPECT_EQ(read_file(executable_), "the installed program");
    EXPECT_THAT(leftovers(), IsEmpty());
  }
}

TEST_F(UpdaterTest, AWriteFailureLeavesTheProgramUntouched) {
  // A file size limit stands in for a full disk: the write fails part way.
  publish("0.10.1-1", "vimo", package_bytes(2'000'000, 'z'));
  Updater& u = updater();
  // Checked before the limit is set, so that just the installation runs under it.
  ASSERT_TRUE(run(u.check(false)).value().has_value());
  struct sigaction ignore{};
  // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the write
  // fail with an error the updater can report.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous{};
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Just the soft limit is lowered, so it can be raised again afterwards. At 1,000,000 bytes, half
  // of the 2,000,000 byte package fits before a write fails.
  small.rlim_cur = 1'000'000;
  setrlimit(RLIMIT_FSIZE, &small);
  auto installed = run(u.install("0.10.1-1", "p"));
  // Limit and signal handling belong to the whole process, so they are restored before the
  // assertions, which may leave the test early.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_FALSE(installed.has_value());
  EXPECT_THAT(installed.error(), HasSubstr("cannot write the update package"));
  EXPECT_EQ(read_file(executable_), "the installed program");
  EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(UpdaterTest, OnlyTheReleaseTheLastCheckFoundIsInstalled) {
  publish("0.10.1-1", "vimo", "new program");
  Updater& u = updater();
  // Nothing has been checked yet, so even the published version is refused.
  EXPECT_THAT(run(u.install("0.10.1-1", "p")).error(), HasSubstr("no release 0.10.1-1"));
  ASSERT_TRUE(run(u.check(false)).value().has_value());
  EXPECT_THAT(run(u.install("9.9.9-1", "p")).error(), HasSubstr("no release 9.9.9-1"));
  // Both refusals came before any request for the package.
  EXPECT_EQ(release_.package_requests("vimo"), 0);
  // Spaces and "!" are not allowed in event names, so the progress is dropped while the
  // installation still succeeds.
  EXPECT_TRUE(run(u.install("0.10.1-1", "bad event name!")).has_value());
  EXPECT_EQ(read_file(executable_), "new program");
  EXPECT_THAT(events_.emitted(), IsEmpty());  // no event under a name pages cannot take
}

TEST_F(UpdaterTest, AProgramInAFolderTheUserCannotWriteBelongsToThePackageManager) {
  std::filesystem::path locked = dir_.path() / "locked";
  std::filesystem::create_directory(locked);
  // The superuser passes ordinary permission checks, so a folder of mode 0555 would not stop the
  // update.
  if (geteuid() == 0) {
    executable_ = "/sys/vimo";  // not writable even by the superuser
  } else {
    executable_ = locked / "vimo";
    write_file(executable_, "the installed program");
    // The program itself stays writable and passes the access check; creating the staged file in
    // the folder is what fails.
    chmod(locked.c_str(), 0555);
  }
  publish("0.10.1-1", "vimo", "new program");
  auto installed = check_and_install("0.10.1-1");
  // Made writable again before the assertions, so the temporary folder can be removed even if one
  // fails.
  chmod(locked.c_str(), 0755);
  ASSERT_FALSE(installed.has_value());
  EXPECT_THAT(installed.error(), HasSubstr("package manager"));
  // The refusal came before the download, because the staged file is created first.
  EXPECT_EQ(release_.package_requests("vimo"), 0);
}

// The commands over the updater: the release record, its announcement to every window, and
// the restart only where the shell can restart.
TEST_F(UpdaterTest, CommandsAnswerTheReleaseAnnounceItAndRestartThroughTheShell) {
  publish("0.10.1-1", "vimo", "new program");
  // Invokes a command and waits for its reply, which may arrive on another thread. Waiting here
  // also keeps `reply` alive until the callback has set it.
  auto call = [&](dispatch::Dispatcher& d, std::string name, json::Value args) {
    std::promise<dispatch::Reply> reply;
    EXPECT_TRUE(d.invoke(name, std::move(args), [&](dispatch::Reply r) { reply.set_value(r); }));
    dispatch::Reply r = reply.get_future().get();
    return std::string(r.ok ? "ok " : "error ") + json::to_compact(r.value);
  };
  int restarts = 0;
  auto restart = [&restarts]() -> runtime::Task<std::expected<void, std::string>> {
    ++restarts;
    co_return std::expected<void, std::string>();
  };
  // The fixture goes on owning the updater, so this pointer's deleter does nothing. Calling
  // `updater()` again would leave it dangling.
  auto updater_shared = std::shared_ptr<Updater>(&updater(), [](Updater*) {});
  dispatch::CommandTable with_shell;
  register_update_commands(with_shell, {updater_shared, events_, restart});
  dispatch::Dispatcher d(runtime_, std::move(with_shell));

  // The manifest has no date and no size, and the record names both as null instead of leaving
  // them out.
  const std::string record =
      R"({"version":"0.10.1-1","currentVersion":"0.10.0-2619","notes":"notes","date":null,"size":null})";
  EXPECT_EQ(call(d, "check_update", json::Object{{"snapshot", false}}), "ok " + record);
  // Looked at before the installation, whose progress events go to the same sink.
  EXPECT_THAT(events_.emitted(), ElementsAre("update-available " + record));
  EXPECT_EQ(call(d, "download_and_install_update",
                 json::Object{{"version", "0.10.1-1"}, {"clientId", "c1"}}),
            "ok null");
  EXPECT_EQ(read_file(executable_), "new program");
  EXPECT_EQ(call(d, "relaunch_app", json::Object{}), "ok null");
  EXPECT_EQ(restarts, 1);

  release_.publish("");
  // Without the `snapshot` argument the command checks the regular endpoint, and an empty
  // publication answers null.
  EXPECT_EQ(call(d, "check_update", json::Object{}), "ok null");

  dispatch::CommandTable without_shell;
  // The null pointer becomes an empty `std::function`, which the command tests for before calling
  // it.
  register_update_commands(without_shell, {updater_shared, events_, nullptr});
  dispatch::Dispatcher no_restart(runtime_, std::move(without_shell));
  EXPECT_EQ(call(no_restart, "relaunch_app", json::Object{}),
            R"(error "this desktop cannot restart the program")");
}

}  // namespace
}  // namespace vimo::update
