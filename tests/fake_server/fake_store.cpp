/*
 * Builds ZIP packages in memory and serves them, with their JSON records, from a store kept under
 * one mutex. `make_zip` leaves the format to libarchive, while `make_raw_zip` lays out each header
 * field itself with the little-endian and checksum helpers. The store works on the raw request
 * target and decodes the id only after splitting the path. A list of ids gives the search order
 * and a map holds the items, and both must always hold the same ids.
 */
#include "tests/fake_server/fake_store.h"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <zstd.h>

#include <array>
#include <cstdlib>

namespace vimo::testing {

namespace {

// libarchive's write callback: `out` is the string given to `archive_write_open`, and returning
// the full size tells the library that nothing is left to write.
la_ssize_t append_bytes(archive*, void* out, const void* bytes, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
  return static_cast<la_ssize_t>(size);
}

// The file type part of a Unix mode, to be joined with the permission bits: a file with 0644
// becomes 0100644.
unsigned type_bits(ZipEntry::Kind kind) {
  switch (kind) {
    case ZipEntry::Kind::kFolder:
      return AE_IFDIR;
    case ZipEntry::Kind::kSymlink:
      return AE_IFLNK;
    case ZipEntry::Kind::kFifo:
      return AE_IFIFO;
    case ZipEntry::Kind::kCharDevice:
      return AE_IFCHR;
    case ZipEntry::Kind::kFile:
      break;
  }
  return AE_IFREG;
}

// The CRC-32 that ZIP uses, one table step per byte. "123456789" gives 0xcbf43926 and empty input
// gives 0, which is what entries without data carry.
std::uint32_t crc32(std::string_view data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Low byte first, as ZIP requires: 0x1234 is written as 34 12. Bits above the 16th are dropped.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// "a%2Fb" becomes "a/b". A "%" with fewer than two characters after it is copied as it is, and "+"
// stays a plus sign.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open(a, &out, nullptr, append_bytes, nullptr);
  for (const ZipEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, type_bits(e.kind));
    archive_entry_set_perm(entry, e.perm);
    if (e.kind == ZipEntry::Kind::kSymlink) archive_entry_set_symlink(entry, e.data.c_str());
    // The size has to be set before the header is written, since the archive writer accepts no
    // more data for the entry than its header announced.
    if (e.kind == ZipEntry::Kind::kFile) archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    if (archive_write_header(a, entry) != ARCHIVE_OK) std::abort();  // a kind the writer refuses
    if (e.kind == ZipEntry::Kind::kFile) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the central directory through the callback, so `out` is a complete archive only
  // after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Local headers and bodies go straight into `out` while the matching directory records collect in
// a second string, appended at the end. Folders, FIFOs and devices get an empty body whatever
// their `data` holds.
std::string make_raw_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string directory;
  for (const ZipEntry& e : entries) {
    std::string stored = e.kind == ZipEntry::Kind::kFile || e.kind == ZipEntry::Kind::kSymlink
                             ? e.data
                             : std::string();
    std::string body = stored;
    std::uint16_t method = 0;
    if (e.zstd) {
      // Sized for the worst case first so that compression cannot run out of room, then cut to the
      // length actually written.
      body.resize(ZSTD_compressBound(stored.size()));
      body.resize(ZSTD_compress(body.data(), body.size(), stored.data(), stored.size(), 19));
      method = 93;
    }
    // Taken over the uncompressed bytes, also for a Zstandard entry, because readers check the
    // data after unpacking it.
    const std::uint32_t crc = crc32(stored);
    // Where this entry's local header begins. The header is 30 bytes plus the name, so after a
    // first entry "a" holding "hi" the next offset is 33.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // Local header.
    put32(out, 0x04034b50);
    put16(out, 63);
    put16(out, 0);
    put16(out, method);
    put32(out, 0);  // time and date
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, static_cast<std::uint32_t>(stored.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += body;
    // Central directory record: made by Unix (3), the mode in the external attributes.
    put32(directory, 0x02014b50);
    put16(directory, (3 << 8) | 63);
    put16(directory, 63);
    put16(directory, 0);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(body.size()));
    put32(directory, static_cast<std::uint32_t>(stored.size()));
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    // The Unix mode fills the upper half: a file with 0644 gives 0x81a40000. This is what marks an
    // entry as a link or a device, as the local header has no field for it.
    put32(directory, (type_bits(e.kind) | e.perm) << 16);
    put32(directory, offset);
    directory += e.name;
  }
  // Must be read before the directory is appended, since the end record points to its first byte.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Written twice because the format wants the count for this disk and for the whole archive,
  // which are the same here.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

void FakeStore::serve(FakeServer& server) {
  server.routes([this](httplib::Server& s) {
    // One pattern takes all store paths and the handler splits the raw target itself, because in a
    // decoded path a "%2F" inside an id would look like a separator.
    // "/store/extension/a%2Fb/_download?x=1" loses its query, prefix and suffix, leaving "a%2Fb",
    // which is looked up as "a/b".
    s.Get(R"(/store/extension/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      targets_.push_back(req.target);
      std::string_view target = req.target;
      target = target.substr(0, target.find('?'));
      target.remove_prefix(std::string_view("/store/extension/").size());
      if (target == "_search") {
        std::string hits;
        for (const std::string& id : order_) {
          if (!hits.empty()) hits += ",";
          hits += R"({"_id":")" + id + R"(","_source":)" + items_.at(id).record + "}";
        }
        res.set_content(R"({"took":1,"hits":{"total":{"value":)" +
                            std::to_string(order_.size()) + R"(},"hits":[)" + hits + "]}}",
                        "application/json");
        return;
      }
      bool download = target.ends_with("/_download");
      if (download) target.remove_suffix(std::string_view("/_download").size());
      if (target.find('/') != std::string_view::npos) {
        res.status = 404;
        return;
      }
      auto it = items_.find(percent_decoded(target));
      // An item stored without a package still answers with its record; only its download is a
      // 404.
      if (it == items_.end() || (download && it->second.package.empty())) {
        res.status = 404;
        res.set_content(R"({"error":"not found"})", "application/json");
        return;
      }
      if (download) {
        res.set_content(it->second.package, "application/zip");
      } else {
        res.set_content(R"({"_id":")" + it->first + R"(","found":true,"_source":)" +
                            it->second.record + "}",
                        "application/json");
      }
    });
  });
}

// Replacing an item keeps its place in the search order but replaces the package too, so leaving
// `package` out removes an earlier download. The check for a new id has to come before the
// assignment, which inserts it.
void FakeStore::put(const std::string& id, std::string record_json, std::string package) {
  std::lock_guard lock(mu_);
  if (!items_.contains(id)) order_.push_back(id);
  items_[id] = Item{std::move(record_json), std::move(package)};
}

// Takes the id out of both containers, as the search looks up each listed id with `at`, which
// throws for a missing one. An unknown id changes nothing.
void FakeStore::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  std::erase(order_, id);
  items_.erase(id);
}

std::vector<std::string> FakeStore::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

}  // namespace vimo::testing
