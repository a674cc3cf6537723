/*
 * Builds, opens, searches and cleans up the on-disk applications index. A build collects
 * applications from the stores, writes them as one batch into a fresh numbered folder, syncs that
 * tree and then publishes it by replacing `current`; opening follows `current` back to a folder.
 * Each opened or built index carries a shared file lock on its generation, and the clean-up
 * removes a generation after winning an exclusive lock on it. Callers must hold the build lock
 * around building and cleaning, because the next number is chosen by listing the folder.
 */
#include "src/extension/built_in/applications/application_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#include "lib/engine/engine.h"
#include "lib/json/writer.h"
#include "src/extension/built_in/applications/app.h"
#include "src/extension/built_in/applications/app_settings.h"
#include "src/os/files/atomic_file.h"
#include "lib/common/panic.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in::application::with_feature");

namespace vimo::extension::applications {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCurrentFile = "current";
constexpr std::string_view kBuildLock = ".build.lock";

// An open lock file; closing it releases the lock.
struct LockFile {
  // -1 means not opened, so the destructor has nothing to close. A copy would close the same
  // descriptor twice; the struct is therefore handled through a shared_ptr.
  int fd = -1;
  ~LockFile() {
    if (fd >= 0) ::close(fd);
  }
};

// `how` is LOCK_SH or LOCK_EX, with LOCK_NB to give up at once when it is held.
std::shared_ptr<const LockFile> lock_file(const fs::path& path, int how) {
  auto lock = std::make_shared<LockFile>();
  // The lock belongs to the open file description, so two opens conflict even within one process.
  // O_CLOEXEC keeps a launched program from inheriting the descriptor and holding the lock after
  // this process closes it.
  lock->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock->fd < 0) return nullptr;
  while (::flock(lock->fd, how) != 0) {
    // A signal can interrupt a waiting flock, which is then tried again. Other errors, including
    // "held by someone else" under LOCK_NB, give null, and the destructor closes the file.
    if (errno != EINTR) return nullptr;
  }
  return lock;
}

fs::path generation_lock(const fs::path& root, std::string_view generation) {
  return root / (std::string(generation) + ".lock");
}

// Accepts "g" and exactly six digits, such as "g000012". The length test comes first, so `name[0]`
// exists and the number stays at most 999999, which fits an int.
bool is_generation_name(std::string_view name) {
  return name.size() == 7 && name[0] == 'g' &&
         std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> read_current(const fs::path& root) {
  std::ifstream in(root / kCurrentFile);
  if (!in) return std::nullopt;
  std::string name;
  // getline drops the newline that the build writes after the name. An empty or damaged file fails
  // the name check and counts as no index, so its text is not used as a path.
  std::getline(in, name);
  if (!is_generation_name(name)) return std::nullopt;
  return name;
}

// `index` decides whether a field can be searched; the last builder argument is the same for all
// five fields. `icon_path` is not indexed because it is just read back from hits. Field names here
// must match those in `index_document` and in the search code.
engine::Schema application_schema() {
  engine::Schema schema;
  auto add = [&](const char* name, bool index) {
    auto property = engine::PropertyBuilder(engine::FieldType::Text, index, true)
                        .set_index_options(engine::IndexOptions::DocsAndFreqsAndPositions)
                        .build();
    // The fields are constants, so a refusal is a programming error and not something a caller
    // could handle.
    auto added = schema.add_property(name, std::move(property));
    if (!added) panic(std::string("the applications schema is refused: ") + name);
  };
  add("app_name_zh", true);
  add("app_name_en", true);
  add("app_name_in_system_lang", true);
  add("icon_path", false);
  add("app_alias", true);
  schema.freeze();
  return schema;
}

// Used both for a new folder and for an existing generation, so both get the same schema. The
// default options apply when opening; a build passes its own to turn off per-write syncing.
std::expected<std::shared_ptr<engine::Engine>, std::string> open_engine(
    const fs::path& folder, engine::KVStoreOptions options = {}) {
  auto store = engine::DiskStore::create(folder, engine::FileSystem::real(), options);
  if (!store) return std::unexpected(store.error().to_string());
  auto built = engine::EngineBuilder()
                   .set_schema(application_schema())
                   .set_document_store(std::shared_ptr<engine::DiskStore>(std::move(*store)))
                   .build();
  if (!built) {
    return std::unexpected("failed to build Quarn engine due to [" + built.error().to_string() +
                           "]");
  }
  return std::shared_ptr<engine::Engine>(std::move(*built));
}

// One above the highest number present, not the first gap: with g000002 and g000005 the result is
// g000006. Unfinished folders count too, so a build does not write into their leftovers.
std::string next_generation(const fs::path& root) {
  int highest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_generation_name(name)) highest = std::max(highest, std::stoi(name.substr(1)));
  }
  char name[16];
  // The modulo keeps the number within six digits, so the result passes `is_generation_name`.
  std::snprintf(name, sizeof name, "g%06d", (highest + 1) % 1000000);
  return name;
}

// Flushes every file and folder under `folder` (and the folder itself) to the disk.
std::expected<void, std::string> sync_tree(const fs::path& folder) {
  auto sync = [](const fs::path& path, bool directory) -> std::expected<void, std::string> {
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot open [" + path.string() + "]: " + std::strerror(errno));
    int synced = ::fsync(fd);
    // Saved at once, because close may overwrite errno before the message is made.
    int error = errno;
    ::close(fd);
    if (synced != 0) {
      return std::unexpected("cannot sync [" + path.string() + "]: " + std::strerror(error));
    }
    return {};
  };
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    bool directory = it->is_directory(type_ec);
    // Sockets, pipes and other special entries are skipped; opening a pipe for reading could
    // block.
    if (!directory && !it->is_regular_file(type_ec)) continue;
    if (auto done = sync(it->path(), directory); !done) return done;
  }
  // A listing error ends the loop just as reaching the end does, so it must be checked here or a
  // half-synced tree would pass as complete.
  if (ec) return std::unexpected("cannot list [" + folder.string() + "]: " + ec.message());
  // Syncing a file does not make its directory entry durable. The folder is synced for the names
  // inside it, and its parent for the name of the generation itself.
  if (auto done = sync(folder, true); !done) return done;
  return sync(folder.parent_path(), true);
}

engine::IndexDocument index_document(const IndexedApp& app) {
  engine::IndexDocument doc;
  doc.key = app.key;
  doc.fields["app_name_zh"] = engine::FieldValue::text(app.name_zh);
  doc.fields["app_name_en"] = engine::FieldValue::text(app.name_en);
  doc.fields["app_name_in_system_lang"] = engine::FieldValue::text(app.name_in_system_lang);
  doc.fields["icon_path"] = engine::FieldValue::text(app.icon_path);
  doc.fields["app_alias"] = engine::FieldValue::text(app.alias);
  return doc;
}

std::string tracing_id() {
  // The first 20 hex digits of a random version-4 UUID.
  thread_local std::mt19937_64 random{std::random_device{}()};
  unsigned char bytes[10];
  std::uint64_t a = random(), b = random();
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(a >> (8 * i));
  bytes[8] = static_cast<unsigned char>(b);
  bytes[9] = static_cast<unsigned char>(b >> 8);
  // Byte 6 gets the version digit 4 and byte 8 the variant bits 10, as in a full UUID. A random
  // byte 6 of 0xab becomes 0x4b, and a random byte 8 of 0xff becomes 0xbf.
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char c : bytes) {
    id += kHex[c >> 4];
    id += kHex[c & 15];
  }
  return id;
}

// Builds a bool query with eight "should" clauses, a match and a prefix for each of four fields.
// `app_name` is not in the current schema; it serves the older layout that the result reader also
// accepts.
std::string search_request(std::string_view query, std::size_t size) {
  std::string q;
  // The query is quoted and escaped once, so quotes or backslashes typed by the user remain part
  // of the string and cannot break the JSON.
  json::append_quoted(q, query);
  std::string request = R"({ "query": { "bool": { "should": [ )";
  bool first = true;
  for (const char* field : {"app_name_zh", "app_name_en", "app_name_in_system_lang", "app_name"}) {
    for (const char* kind : {"match", "prefix"}) {
      if (!first) request += ", ";
      first = false;
      request += std::string("{ \"") + kind + "\": { \"" + field + "\": " + q + " } }";
    }
  }
  request += " ] } }, \"size\": " + std::to_string(size) + " }";
  return request;
}

constexpr std::size_t kMaxHits = 10;

// Null when the field is missing or does not hold text. The pointer refers into `doc` and is valid
// as long as the document is.
const std::string* text_field(const engine::IndexDocument& doc, std::string_view name) {
  auto it = doc.fields.find(name);
  if (it == doc.fields.end()) return nullptr;
  return it->second.get_if<engine::FieldValue::Kind::Text>();
}

}  // namespace

std::expected<std::vector<IndexedApp>, std::string> collect_applications(
    settings::KvStores& stores) {
  auto paths = get_app_search_paths(stores);
  if (!paths) return std::unexpected(paths.error());
  std::vector<IndexedApp> apps;
  for (const App& app : get_all_apps(*paths)) {
    if (!app.icon) continue;
    IndexedApp indexed;
    indexed.key = app_path_of(app);
    indexed.name_zh = app_name_zh_of(app);
    indexed.name_en = app_name_en_of(app);
    indexed.name_in_system_lang = app_name_in_system_lang_of(app);
    // One non-empty name is enough; an entry with none could not be found by name.
    if (indexed.name_zh.empty() && indexed.name_en.empty() && indexed.name_in_system_lang.empty()) {
      continue;
    }
    if (is_own_program_name(indexed.name_en)) continue;
    indexed.icon_path = app_icon_path_of(app);
    auto alias = get_app_alias(stores, indexed.key);
    // An unreadable alias ends the collection, so no index is built from incomplete settings.
    if (!alias) return std::unexpected(alias.error());
    indexed.alias = std::move(*alias);
    apps.push_back(std::move(indexed));
  }
  return apps;
}

std::expected<std::optional<ApplicationIndex>, std::string> open_application_index(
    const fs::path& root) {
  std::optional<std::string> current = read_current(root);
  std::error_code ec;
  // `current` may name a folder that has been deleted; that counts as no index, and the caller
  // builds one.
  if (!current || !fs::is_directory(root / *current, ec)) {
    return std::optional<ApplicationIndex>();
  }
  // Locked before the engine opens its files, so a clean-up elsewhere cannot remove them in
  // between. The lock then moves into the returned index.
  auto in_use = lock_file(generation_lock(root, *current), LOCK_SH);
  if (!in_use) return std::unexpected("cannot lock [" + *current + "]: " + std::strerror(errno));
  auto engine = open_engine(root / *current);
  if (!engine) return std::unexpected(engine.error());
  return std::optional<ApplicationIndex>(
      ApplicationIndex{std::move(*engine), *current, std::move(in_use)});
}

std::expected<ApplicationIndex, std::string> build_application_index(
    const fs::path& root, const std::vector<IndexedApp>& apps) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected("cannot create [" + root.string() + "]: " + ec.message());
  std::string generation = next_generation(root);
  fs::path folder = root / generation;
  // Taken before the folder is filled and kept in the result, so the generation stays marked as in
  // use from the build through to the last search.
  auto in_use = lock_file(generation_lock(root, generation), LOCK_SH);
  if (!in_use) return std::unexpected("cannot lock [" + generation + "]: " + std::strerror(errno));
  // Takes the engine by reference so that it can drop this function's own pointer. The removal is
  // best effort: a leftover folder is not named by `current`, and a later clean-up can take it.
  auto fail = [&](std::shared_ptr<engine::Engine>& engine, std::string text) {
    engine.reset();  // closes the files before they go
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return std::unexpected(std::move(text));
  };
  // A build writes without a sync per document (thousands of them): nothing of it counts
  // until `current` names it, and everything is synced before that.
  auto opened = open_engine(folder, engine::KVStoreOptions{.sync_writes = false});
  if (!opened) {
    std::shared_ptr<engine::Engine> none;
    return fail(none, opened.error());
  }
  std::shared_ptr<engine::Engine> engine = std::move(*opened);
  // One batch: one write per file for all of them.
  std::vector<engine::IndexDocument> documents;
  documents.reserve(apps.size());
  for (const IndexedApp& app : apps) documents.push_back(index_document(app));
  const auto results = engine->create_batch(documents);
  // Result i belongs to document i, which was made from apps[i]. A refused document is logged and
  // the build goes on, so one bad entry does not cost the whole index.
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const IndexedApp& app = apps[i];
    const auto& created = results[i];
    if (!created) {
      LOG_WARN(
          "failed to index application [app name zh: '{}', app name en: '{}', app path: '{}'] "
          "due to error [{}]",
          app.name_zh, app.name_en, app.key, created.error().to_string());
    }
  }
  auto flushed = engine->flush();
  if (!flushed) return fail(engine, flushed.error().to_string());
  if (auto synced = sync_tree(folder); !synced) return fail(engine, synced.error());
  // The commit point. Up to here a crash leaves `current` on the previous generation; publishing
  // before the sync could name a folder whose data had not reached the disk.
  auto published = os::replace_file_atomically(root / kCurrentFile, generation + "\n");
  if (!published) {
    return fail(engine, "cannot write [" + (root / kCurrentFile).string() +
                            "]: " + published.error().code.message());
  }
  return ApplicationIndex{std::move(engine), std::move(generation), std::move(in_use)};
}

std::shared_ptr<const void> lock_index_folder(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return nullptr;
  // LOCK_EX without LOCK_NB blocks until the present holder is done. The caller keeps the returned
  // pointer for as long as it works in the folder; dropping it releases the lock.
  return lock_file(root / kBuildLock, LOCK_EX);
}

void remove_stale_generations(const fs::path& root) {
  std::error_code ec;
  // Entries are gathered first, because changing a directory while iterating over it leaves open
  // which entries are seen.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  auto remove = [](const fs::path& path) {
    std::error_code removed;
    fs::remove_all(path, removed);
    if (removed) LOG_WARN("cannot remove [{}]: {}", path.string(), removed.message());
  };
  for (const auto& path : entries) {
    std::string name = path.filename().string();
    if (name == kCurrentFile || name == kBuildLock || name.ends_with(".lock")) continue;
    if (is_generation_name(name)) {
      // Held by a live index (here or in another process): kept.
      fs::path lock_path = generation_lock(root, name);
      // A live index holds the shared lock, so this exclusive attempt fails at once and the folder
      // is kept. When it succeeds, the lock is held until both the folder and its lock file are
      // removed.
      auto unused = lock_file(lock_path, LOCK_EX | LOCK_NB);
      if (!unused) continue;
      remove(path);
      remove(lock_path);
      continue;
    }
    remove(path);
  }
  // Lock files whose generation is gone.
  for (const auto& path : entries) {
    std::string name = path.filename().string();
    if (!name.ends_with(".lock") || name == kBuildLock) continue;
    // Cuts off the five characters of ".lock": "g000003.lock" gives "g000003".
    std::string generation = name.substr(0, name.size() - 5);
    std::error_code exists;
    if (!fs::exists(root / generation, exists)) {
      auto unused = lock_file(path, LOCK_EX | LOCK_NB);
      if (unused) remove(path);
    }
  }
}

// With 3 disabled applications 13 hits are requested; at most 3 of them are dropped, since keys
// are unique, which leaves up to 10. Hits keep the engine's order, and a hit lacking its key, icon
// path or names fails the whole search.
std::expected<AppSearchResult, std::string> search_application_index(
    engine::Engine& engine, std::string_view query, const std::vector<std::string>& disabled) {
  // Disabled applications are taken out before the list is cut: asking for as many more
  // hits as there are disabled applications keeps the best enabled ones.
  auto result = engine::engine_search(engine, search_request(query, kMaxHits + disabled.size()),
                                      tracing_id());
  if (!result) return std::unexpected(result.error().to_string());
  AppSearchResult out;
  out.total_hits = result->total_hits;
  if (!result->hits) return out;
  for (const engine::IndexDocument& doc : *result->hits) {
    if (!doc.key) return std::unexpected(std::string("every document should have a key"));
    if (std::find(disabled.begin(), disabled.end(), *doc.key) != disabled.end()) continue;
    AppSearchHit hit;
    hit.key = *doc.key;
    hit.score = doc.score.value_or(0.0f);
    const std::string* icon = text_field(doc, "icon_path");
    if (icon == nullptr) return std::unexpected("application [" + hit.key + "] has no icon path");
    hit.icon_path = *icon;
    // A hit has either this single name or the two language names, so a caller checks `app_name`
    // first and otherwise uses `name_zh` and `name_en`.
    if (const std::string* legacy = text_field(doc, "app_name")) {
      hit.app_name = *legacy;
    } else {
      const std::string* zh = text_field(doc, "app_name_zh");
      const std::string* en = text_field(doc, "app_name_en");
      if (zh == nullptr || en == nullptr) {
        return std::unexpected(
            std::string("new version of index should contain field [app_name_zh] and [app_name_en]"));
      }
      hit.name_zh = *zh;
      hit.name_en = *en;
    }
    out.hits.push_back(std::move(hit));
    // Fewer disabled applications may have matched than were allowed for, so the list is still cut
    // here.
    if (out.hits.size() == kMaxHits) break;
  }
  return out;
}

}  // namespace vimo::extension::applications
