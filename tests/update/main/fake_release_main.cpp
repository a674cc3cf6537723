// Runs the fake release server until interrupted, for the desktop test: it publishes one
// release whose package is the given file, signed with a key made at start.
//
//   vimo-fake-release-server --package <file> --version <version>
//
// Prints "endpoint <template>" and "pubkey <setting>" lines, then "ready".
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "lib/json/value.h"
#include "lib/json/writer.h"
#include "tests/update/fake_release_server.h"
#include "tests/update/release_signing.h"

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // inherited by the server's threads

  std::string package;
  std::string version;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--package") package = argv[i + 1];
    if (flag == "--version") version = argv[i + 1];
  }
  if (package.empty() || version.empty()) {
    std::fprintf(stderr, "usage: vimo-fake-release-server --package <file> --version <v>\n");
    return 2;
  }
  vimo::testing::FakeReleaseServer server;
  if (!server.started()) {
    std::fprintf(stderr, "cannot start the fake release server\n");
    return 1;
  }
  vimo::testing::TestKey key = vimo::testing::generate_test_key();
  server.add_package_file("vimo", package);
  vimo::json::Value manifest = vimo::json::Object{
      {"version", version},
      {"notes", "A test release"},
      {"pub_date", "2026-12-18T00:00:00Z"},
      {"url", server.package_url("vimo")},
      {"signature", vimo::testing::sign_release_file(key, package)},
  };
  server.publish(vimo::json::to_compact(manifest));
  std::printf("endpoint %s\npubkey %s\nready\n", server.endpoint().c_str(),
              vimo::testing::public_key_setting(key).c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  return 0;
}
