// The extension store of the fake server, and the ZIP packages tests serve from it.
//
// Endpoints (added to a FakeServer before it starts):
//   GET /store/extension/_search   {"hits": {"hits": [{"_source": record}, ...]}}, every record
//                                  in the order added
//   GET /store/extension/<id>      {"_source": record}, or 404
//   GET /store/extension/<id>/_download
//                                  the package, or 404
// The <id> is the path segment percent-decoded; `targets` keeps the raw request targets so
// tests can check how ids were written into the path.
//
// Packages are made in the test: `make_zip` writes one with the archive library's ZIP
// writer (deflate); `make_raw_zip` writes the bytes by hand for what that writer refuses to
// produce (FIFOs, devices, entries compressed with Zstandard), which hostile packages need.
//
// Any thread; the store's records may be changed while the server runs.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fake_server/fake_server.h"

namespace vimo::testing {

struct ZipEntry {
  enum class Kind { kFile, kFolder, kSymlink, kFifo, kCharDevice };
  std::string name;
  std::string data;  // the file's bytes, or a link's target
  Kind kind = Kind::kFile;
  unsigned perm = 0644;
  bool zstd = false;  // make_raw_zip only: compress with Zstandard (method 93)
};

std::string make_zip(const std::vector<ZipEntry>& entries);
std::string make_raw_zip(const std::vector<ZipEntry>& entries);

class FakeStore {
 public:
  // Adds the endpoints to `server`. REQUIRES: before the server starts; the store outlives
  // the server's run.
  void serve(FakeServer& server);

  // Puts (or replaces) the record `record_json` (a JSON object) under `id`, with `package`
  // as its download when given.
  void put(const std::string& id, std::string record_json, std::string package = {});
  void remove(const std::string& id);

  // The raw targets of the requests the store answered, in arrival order.
  std::vector<std::string> targets() const;

 private:
  struct Item {
    std::string record;
    std::string package;
  };
  mutable std::mutex mu_;
  std::vector<std::string> order_;
  std::map<std::string, Item> items_;
  std::vector<std::string> targets_;
};

}  // namespace vimo::testing
