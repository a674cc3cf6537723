// Runs the fake remote server until interrupted and prints its base URL, for manual tests
// and for the browser tests that start it as a process.
#include <csignal>
#include <cstdio>

#include "tests/fake_server/fake_server.h"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // inherited by the server's threads

  vimo::testing::FakeServer server;
  if (!server.start()) {
    std::fprintf(stderr, "cannot bind 127.0.0.1\n");
    return 1;
  }
  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
