// Attachment upload of one large file through the core's `upload_attachment`, next to the
// same multipart transfer made by libcurl alone (reading the file from disk, no core), both
// to one local receiver that reads and drops the body as it comes. Reported per run: time,
// MB/s, and the growth of the process's peak resident set during the transfer (the core
// must stream the file, so its memory stays flat whatever the size).
//
//   attachment_bench [mib] [runs]   (defaults 100 and 3)
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_memory.h"
#include "src/assistant/attachments/attachments.h"
#include "src/common/http/curl_client.h"
#include "src/runtime/runtime.h"
#include "src/search/registry.h"
#include "src/server/servers.h"
#include "src/settings/memory_kv_store.h"
#include "tests/fake_server/fake_server.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace vimo;
using Clock = std::chrono::steady_clock;

// Reads every upload's body as it arrives and drops it; counts the bytes.
class Receiver {
 public:
  // The order matters: the handler is registered and the port bound before the thread starts
  // listening, and the constructor returns only once the server runs, so url() can be used at
  // once. The handlers and the thread keep this pointer, so the object has to stay where it was
  // built.
  Receiver() {
    server_.Post("/attachment/_upload", [this](const httplib::Request&, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
      reader([](const httplib::MultipartFormData&) { return true; },
             [this](const char*, size_t n) {
               received_ += n;
               return true;
             });
      res.set_content(R"({"acknowledged":true,"attachments":["a1"]})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Receiver() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Reads and zeroes the count in one atomic step, so each measured transfer starts again from 0.
  std::size_t take() { return received_.exchange(0); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> received_{0};
};

struct Figures {
  double seconds = 0;
  long peak_growth_kib = 0;
  std::size_t bytes = 0;
  bool ok = false;
};

// Takes the resident set, resets the peak, runs the transfer and reports the new peak minus the
// starting size: 40,000 KiB before and a peak of 41,024 KiB give 1,024 KiB. The receiver runs in
// the same process, so its memory counts as well. A failed transfer still returns its figures,
// with ok false.
template <class F>
Figures measure(Receiver& receiver, F transfer) {
  long before = bench::status_kib("VmRSS");
  bench::reset_peak();
  auto start = Clock::now();
  bool ok = transfer();
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.peak_growth_kib = bench::status_kib("VmHWM") - before;
  f.bytes = receiver.take();
  f.ok = ok;
  return f;
}

bool curl_upload(const std::string& url, const std::string& path) {
  CURL* curl = curl_easy_init();
  curl_mime* form = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "files");
  curl_mime_filedata(part, path.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, (url + "/attachment/_upload").c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Without a write function libcurl prints the reply body to stdout, in the middle of the
  // figures. Returning s * n tells it that everything was consumed; a smaller number would abort
  // the transfer. The plus turns the lambda into the plain function pointer that a variadic call
  // needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_mime_free(form);
  curl_easy_cleanup(curl);
  return code == CURLE_OK && status == 200;
}

void report(const char* what, const Figures& f) {
  // Throughput uses decimal megabytes and memory growth uses MiB, so a 100 MiB file shows as 104.9
  // MB received.
  double mb = static_cast<double>(f.bytes) / 1e6;
  std::printf("  %-26s %s %8.3f s %9.1f MB/s   peak RSS growth %7.1f MiB   file bytes received %.1f MB\n", what,
              f.ok ? "ok  " : "FAIL", f.seconds, mb / f.seconds,
              static_cast<double>(f.peak_growth_kib) / 1024.0, mb);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  vimo::testing::bypass_proxy_for_loopback();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  vimo::testing::TempDir dir;
  std::string path = (dir.path() / "big.bin").string();
  {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    // Fills the block with a repeating pattern of 251 byte values: index 0 gives 0, index 1 gives
    // 7919 % 251 = 138, index 2 gives 25. The enclosing scope closes the stream, so the file is
    // complete before the first upload.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7919 % 251);
    for (std::size_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  Receiver receiver;
  runtime::Runtime runtime{2, 1};
  auto engine = http::start_curl_engine();
  http::CurlHttpClient transport{engine, {}};
  settings::MemoryKvStores stores;
  os::MemoryCredentialStore credentials;
  search::SearchSourceRegistry registry;
  server::Servers servers{stores, credentials, transport, [] { return std::string("en_US"); },
                          registry, runtime};
  server::Server s = server::default_server();
  s.id = "bench";
  s.builtin = false;
  s.endpoint = receiver.url() + "/";
  servers.store.save_server(s);
  assistant::AttachmentServices services{runtime, servers.http};

  // Runs the coroutine on the runtime's threads while this thread waits in get(), so the services
  // and the path it uses outlive it. Success needs both a result and the acknowledged flag, which
  // the receiver's fixed reply sets to true.
  auto core_upload = [&] {
    auto result = boost::asio::co_spawn(
                      runtime.executor(),
                      assistant::upload_attachment(services, "bench", {path}),
                      boost::asio::use_future)
                      .get();
    return result.has_value() && result->acknowledged;
  };

  std::printf("upload of a %zu MiB file to a local receiver, %d runs each (file in the page cache)\n",
              mib, runs);
  curl_upload(receiver.url(), path);  // warms the page cache and the connection code
  // Drops the bytes of the unmeasured upload; otherwise the first measured run would report twice
  // the file size.
  receiver.take();
  std::vector<double> core_s, curl_s;
  for (int i = 0; i < runs; ++i) {
    // Core and peer take turns within each round, so a slow phase of the machine does not fall on
    // one of them alone.
    Figures c = measure(receiver, core_upload);
    report("core upload_attachment", c);
    Figures p = measure(receiver, [&] { return curl_upload(receiver.url(), path); });
    report("libcurl alone (peer)", p);
    core_s.push_back(c.seconds);
    curl_s.push_back(p.seconds);
  }
  std::sort(core_s.begin(), core_s.end());
  std::sort(curl_s.begin(), curl_s.end());
  // With 3 runs this is element 1, the true middle; with an even number it is the upper of the two
  // middle values. The rates below come from the requested size: 100 MiB is 104.86 MB, so 0.5 s
  // prints 210 MB/s.
  double core_med = core_s[core_s.size() / 2], curl_med = curl_s[curl_s.size() / 2];
  std::printf("median: core %.3f s (%.0f MB/s), libcurl %.3f s (%.0f MB/s); core/peer time %.2f\n",
              core_med, static_cast<double>(mib) * 1.048576 / core_med, curl_med,
              static_cast<double>(mib) * 1.048576 / curl_med, core_med / curl_med);
  runtime.shutdown();
  curl_global_cleanup();
  return 0;
}
