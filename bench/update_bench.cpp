// The updater's download and installation of a large package, next to peers of the same
// run: throughput and peak memory growth.
//
//  1. The updater: check, then download (streamed to a file beside the executable),
//     signature check (BLAKE2b-512 of the file read back, Ed25519) and rename into place.
//  2. Peer: the same package downloaded with plain libcurl into a file (the transfer and
//     the disk alone).
//  3. The signature check of the same file alone, to show what verification costs.
// Memory is the growth of the peak resident set over the whole step (the package is never
// held in memory, so it should stay flat whatever the package's size).
//
//   update_bench [mib]   (default 256)
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "lib/json/value.h"
#include "lib/json/writer.h"
#include "src/common/http/curl_client.h"
#include "src/update/signature.h"
#include "src/update/updater.h"
#include "tests/support/temp_dir.h"
#include "tests/update/fake_release_server.h"
#include "tests/update/release_signing.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingSink final : public vimo::EventSink {
 public:
  void emit(std::string_view, vimo::json::Value) override { ++events; }
  std::atomic<long> events{0};
};

struct Step {
  double seconds = 0;
  long peak_growth_kib = 0;
};

template <class F>
Step measure(F&& f) {
  long before = vimo::bench::status_kib("VmRSS");
  vimo::bench::reset_peak();
  auto start = Clock::now();
  f();
  Step s;
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  s.peak_growth_kib = vimo::bench::status_kib("VmHWM") - before;
  return s;
}

size_t to_file(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

void report(const char* name, const Step& s, double mib) {
  std::printf("%-34s %8.3f s %9.1f MiB/s   peak RSS growth %7ld KiB\n", name, s.seconds,
              mib / s.seconds, s.peak_growth_kib);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  vimo::testing::bypass_proxy_for_loopback();
  vimo::testing::TempDir dir;
  const std::string package = (dir.path() / "package").string();
  {
    std::ofstream out(package, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (size_t i = 0; i < mib; ++i) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
  }
  vimo::testing::TestKey key = vimo::testing::generate_test_key();
  vimo::testing::FakeReleaseServer release;
  if (!release.started()) return 1;
  release.add_package_file("vimo", package);
  release.publish(vimo::json::to_compact(vimo::json::Value(vimo::json::Object{
      {"version", "0.10.1-1"},
      {"url", release.package_url("vimo")},
      {"signature", vimo::testing::sign_release_file(key, package)}})));
  const auto executable = dir.path() / "vimo";
  std::ofstream(executable) << "old";

  vimo::runtime::Runtime runtime(2, 1);
  auto engine = vimo::http::start_curl_engine();
  vimo::http::CurlHttpClient transport(engine, {});
  CountingSink events;
  vimo::update::Updater updater({.runtime = runtime,
                                 .http = transport,
                                 .events = events,
                                 .settings =
                                     [&] {
                                       return vimo::update::UpdaterSettings{
                                           {release.endpoint()},
                                           {},
                                           vimo::testing::public_key_setting(key)};
                                     },
                                 .executable = executable,
                                 .current_version = "0.10.0-2619",
                                 .arch = "x86_64",
                                 .max_package_bytes = (mib + 1) << 20});
  auto run = [&](auto task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
  };

  std::printf("package of %zu MiB\n", mib);
  Step updated = measure([&] {
    auto found = run(updater.check(false));
    if (!found || !*found) std::abort();
    auto installed = run(updater.install("0.10.1-1", "bench"));
    if (!installed) {
      std::fprintf(stderr, "%s\n", installed.error().c_str());
      std::abort();
    }
  });

  Step plain = measure([&] {
    FILE* out = std::fopen((dir.path() / "plain").c_str(), "wb");
    CURL* curl = curl_easy_init();
    std::string url = release.package_url("vimo");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    if (curl_easy_perform(curl) != CURLE_OK) std::abort();
    curl_easy_cleanup(curl);
    std::fflush(out);
    fsync(fileno(out));
    std::fclose(out);
  });

  auto public_key = vimo::update::parse_public_key(vimo::testing::public_key_setting(key));
  auto signature = vimo::update::parse_signature(vimo::testing::sign_release_file(key, package));
  Step verified = measure([&] {
    int fd = open(executable.c_str(), O_RDONLY);
    if (!vimo::update::verify_file(*public_key, *signature, fd)) std::abort();
    close(fd);
  });

  report("updater: download, verify, install", updated, static_cast<double>(mib));
  report("peer: plain libcurl to a file", plain, static_cast<double>(mib));
  report("signature check alone", verified, static_cast<double>(mib));
  std::printf("updater / plain download time: %.2f; progress events: %ld\n",
              updated.seconds / plain.seconds, events.events.load());
  runtime.shutdown();
  return 0;
}
