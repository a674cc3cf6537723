// The search engine against SQLite FTS5, Xapian and Lucene++ on a real corpus, side by side
// in one run: the package descriptions of apt's lists on this machine (name, summary and long
// description as three text fields; the long descriptions come from the Translation-en
// lists when apt has fetched them, else the field holds the summary's words again).
//
// For 20,000 documents and for the whole corpus it reports, per engine: the build time
// (create every document and flush / commit once), the index size on disk, the time to open
// the built index and that of the first query after opening, and per query kind the p50 and
// p99 latency of a top-10 search, with how many of the engine's top 10 each peer's top 10
// shares. Everything runs on one thread.
//
// Query kinds, as a launcher types them:
//   prefix  the first 1..6 characters of a package name, on the name field;
//   word    one word of a long description, on the description field;
//   and     two words of one description, both required;
//   phrase  two adjacent words of one description;
//   fuzzy   a word of five or more letters with one letter changed, distance 2 (Xapian
//           corrects it with its spelling table first; Lucene++ takes the similarity that
//           allows two edits to the word; FTS5 has no fuzzy query).
//
// "same again" is that word query once more, right after the first: what is left to the first
// query shows as the difference.
//
// Usage: engine_peers_bench [--docs N] [--queries N] [--rounds N] [--opens N] [--dir PATH]
//                           [--only engine|engine,fts5] [--kind prefix|word|and|phrase|fuzzy] [--keep]
//                           [--batch N] [--per-document-synced] [--repeat N] [--all-fields]
//                           [--build-memory] [--build-memory-only] [--slowest N] [--flush-mib N]
//                           [--flush-threads N]
// (--kind times one query kind alone, to profile it; --opens N opens each built index N times
// and reports the median, 5 by default, with the median time of the one word query that
// follows each opening, "1st query", and the page faults it took on its thread. The engine's opening is also split into its key-value
// stores and its field indexes. --keep leaves the built indexes in the directory, to look at
// their files. After the peers, the engine is built again with its default durability, every
// acknowledged document synced: in batches of --batch documents (4096 by default), and with
// --per-document-synced one create per document as well. --repeat N repeats the corpus N
// times with distinct names, for a larger size. --all-fields makes every query search the
// three text fields at once, as the launcher's query strings do: the engine a query string on
// its default field, FTS5 a table-wide MATCH, Xapian one prefix-free term space it also
// indexes then, Lucene++ each word as a disjunction over the fields. --build-memory builds
// each index once more first, in a child process, and reports its peak memory above what the
// process held (--build-memory-only: that alone, with how the peak divides between the heap
// and pages of mapped files, and nothing else). --slowest N lists the engine's N slowest
// queries of each kind, by their median over the rounds, to profile. --flush-mib N sets the engine's flush threshold: its
// field indexes are flushed whenever they buffer N MiB, 0 flushes only at the end.)
// The engine, FTS5 and Lucene++ keep the three fields of each document; Xapian keeps the name.
// The peers load in one transaction (Lucene++: one commit, with its default buffer). The
// engine is measured at the same promise: its stores take the puts without a sync each
// (sync_writes = false) and its one flush syncs the stores and the new segments, so whatever
// the flush returned survives a power cut.
#include <LuceneHeaders.h>
#include <sqlite3.h>
#include <xapian.h>

#include <FuzzyQuery.h>  // after the headers Lucene++'s own need first
#include <PrefixQuery.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/process_memory.h"
#include "lib/engine/engine.h"

namespace {

using namespace vimo::engine;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Doc {
  std::string name;
  std::string summary;
  std::string description;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads a list file through apt's helper (which undoes lz4, xz or gzip).
std::string read_list(const fs::path& path) {
  const std::string command = "/usr/lib/apt/apt-helper cat-file '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[1 << 16];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Calls `each` with the fields of every paragraph (continuation lines joined by '\n').
template <typename F>
void paragraphs(const std::string& text, F each) {
  std::map<std::string, std::string> fields;
  std::string last;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    if (line.empty()) {
      if (!fields.empty()) each(fields);
      fields.clear();
    } else if (line[0] == ' ' || line[0] == '\t') {
      if (!last.empty()) {
        auto& value = fields[last];
        value += '\n';
        if (line != " .") value.append(line.substr(1));
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      last = std::string(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
      fields[last] = std::string(value);
    }
    pos = end + 1;
  }
  if (!fields.empty()) each(fields);
}

std::vector<Doc> package_corpus() {
  std::unordered_map<std::string, std::string> long_descriptions;  // by Description-md5
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator("/var/lib/apt/lists")) {
    const std::string file = entry.path().filename().string();
    if (file.find("_i18n_Translation-en") != std::string::npos) {
      paragraphs(read_list(entry.path()), [&](auto& f) {
        const std::string& d = f["Description-en"];
        const auto nl = d.find('\n');
        if (nl != std::string::npos) long_descriptions[f["Description-md5"]] = d.substr(nl + 1);
      });
    } else if (file.find("_Packages") != std::string::npos) {
      packages.push_back(entry.path());
    }
  }
  std::sort(packages.begin(), packages.end());
  std::vector<Doc> out;
  std::set<std::string> seen;
  for (const auto& path : packages) {
    paragraphs(read_list(path), [&](auto& f) {
      const std::string& name = f["Package"];
      if (name.empty() || !seen.insert(name).second) return;
      std::string summary = f["Description"];
      std::string description;
      if (const auto nl = summary.find('\n'); nl != std::string::npos) {
        description = summary.substr(nl + 1);
        summary.resize(nl);
      }
      if (description.empty()) {
        const auto it = long_descriptions.find(f["Description-md5"]);
        description = it != long_descriptions.end() ? it->second : summary;
      }
      out.push_back({name, summary, description});
    });
  }
  std::mt19937 rng(17);
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word += static_cast<char>(c | 0x20);
    } else {
      if (!word.empty()) out.push_back(word);
      word.clear();
      if (c != ' ' && c != '\n') out.push_back("");  // punctuation breaks adjacency
    }
  }
  return out;
}

enum Kind { kPrefix, kWord, kAnd, kPhrase, kFuzzy, kKinds };
const char* const kKindNames[] = {"prefix 1-6", "one word", "two words AND", "phrase", "fuzzy"};
const char* const kKindFlags[] = {"prefix", "word", "and", "phrase", "fuzzy"};
int g_only_kind = -1;  // --kind: time this kind alone
bool g_keep = false;   // --keep: leave the indexes on disk
int g_opens = 5;       // --opens: openings timed per index
int g_slowest = 0;     // --slowest: the engine's slowest queries of each kind, listed
std::size_t g_batch = 4096;          // --batch: documents per batch of the synced build
bool g_per_document_synced = false;  // --per-document-synced: time that build too
bool g_build_memory = false;  // --build-memory: peak memory of each build, in a child process
bool g_build_memory_only = false;  // --build-memory-only: that alone, no queries
int g_build_synced_only = 0;  // --build-synced-only N: N rounds of FTS5's build and the synced one
int g_flush_mib = -1;  // --flush-mib: the engine's flush threshold in MiB (0: one flush)
int g_flush_threads = 0;  // --flush-threads: the threads the final flush merges on (0: default)
bool g_engine_and_fts5 = false;  // --only engine,fts5: the engine beside FTS5 alone
bool g_all_fields = false;  // --all-fields: every query searches the three text fields at once
std::atomic<bool> g_build_flushing{false};  // the engine's build has reached its flush

// The minor page faults the calling thread has taken so far.
long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Query {
  Kind kind;
  std::string a, b;  // prefix or words
};

std::vector<Query> make_queries(const std::vector<Doc>& docs, int per_kind) {
  std::mt19937 rng(23);
  std::vector<Query> out;
  const auto random_doc = [&]() -> const Doc& { return docs[rng() % docs.size()]; };
  for (int i = 0; i < per_kind; ++i) {
    const std::string& name = random_doc().name;
    std::string prefix;
    for (char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) break;
      prefix += c;
    }
    prefix.resize(std::min<std::size_t>(prefix.size(), 1 + i % 6));
    if (prefix.empty()) prefix = "a";
    out.push_back({kPrefix, prefix, {}});
  }
  const auto pick = [&](Kind kind, auto accept) {
    for (int i = 0, tries = 0; i < per_kind && tries < per_kind * 1000; ++tries) {
      const auto w = words_of(random_doc().description);
      if (w.size() < 2) continue;
      const std::size_t at = rng() % (w.size() - 1);
      Query q{kind, w[at], w[at + 1]};
      if (q.a.size() < 3 || q.b.size() < 3) continue;
      if (!accept(q, w, rng)) continue;
      out.push_back(q);
      ++i;
    }
  };
  pick(kWord, [](Query& q, auto&, auto&) { return (q.b = {}), true; });
  pick(kAnd, [](Query& q, auto& w, auto& rng) {
    q.b = w[rng() % w.size()];
    return q.b.size() >= 3 && q.b != q.a;
  });
  pick(kPhrase, [](Query&, auto&, auto&) { return true; });
  pick(kFuzzy, [](Query& q, auto&, auto& rng) {
    if (q.a.size() < 5) return false;
    const std::size_t at = 1 + rng() % (q.a.size() - 2);
    q.a[at] = q.a[at] == 'e' ? 'a' : 'e';
    q.b = {};
    return true;
  });
  return out;
}

using Top = std::vector<std::string>;  // the keys of the top hits, best first

class Subject {
 public:
  virtual ~Subject() = default;
  virtual const char* name() const = 0;
  virtual bool supports(Kind) const { return true; }
  virtual void build(const std::vector<Doc>& docs) = 0;
  virtual void open() = 0;
  // Lets go of what build() left open, so that open() times the opening alone.
  virtual void close() {}
  virtual Top search(const Query& q) = 0;
  // How the subject's openings so far split into parts (empty: not split).
  virtual std::string open_split() const { return {}; }
};

// --- the engine

class EngineSubject : public Subject {
 public:
  explicit EngineSubject(fs::path dir) : dir_(std::move(dir)) {}
  const char* name() const override { return "engine"; }

  static IndexDocument document(const Doc& d) {
    IndexDocument doc;
    doc.key = d.name;
    doc.fields["name"] = FieldValue::text(d.name);
    doc.fields["summary"] = FieldValue::text(d.summary);
    doc.fields["description"] = FieldValue::text(d.description);
    return doc;
  }

  void build(const std::vector<Doc>& docs) override {
    open();
    const auto start = Clock::now();
    for (const Doc& d : docs)
      if (!engine_->create(document(d))) std::abort();
    create_s_ = seconds_since(start);
    g_build_flushing = true;
    if (!engine_->flush()) std::abort();
    flush_s_ = seconds_since(start) - create_s_;
  }

  // The build with the default durability (every acknowledged document synced) in `dir`:
  // in batches of `batch` documents (create_batch), or one create per document for 0.
  // Returns the seconds it took, creations and flush.
  static double build_synced(const fs::path& dir, const std::vector<Doc>& docs,
                             std::size_t batch) {
    fs::remove_all(dir);
    const auto start = Clock::now();
    const double cpu_start = process_cpu_s();
    auto engine = open_engine(dir, KVStoreOptions{});
    if (batch == 0) {
      for (const Doc& d : docs)
        if (!engine->create(document(d))) std::abort();
    } else {
      std::vector<IndexDocument> pending;
      pending.reserve(batch);
      for (std::size_t i = 0; i < docs.size(); ++i) {
        pending.push_back(document(docs[i]));
        if (pending.size() == batch || i + 1 == docs.size()) {
          for (const auto& result : engine->create_batch(pending))
            if (!result) std::abort();
          pending.clear();
        }
      }
    }
    const double created = seconds_since(start);
    const double cpu_created = process_cpu_s();
    if (!engine->flush()) std::abort();
    const double seconds = seconds_since(start);
    synced_create_cpu_s_ = cpu_created - cpu_start;
    synced_flush_cpu_s_ = process_cpu_s() - cpu_created;
    synced_create_s_ = created;
    synced_flush_s_ = seconds - created;
    engine.reset();
    fs::remove_all(dir);
    return seconds;
  }
  // How the last synced build's time divides between the creations and the flush.
  static inline double synced_create_s_ = 0;
  static inline double synced_flush_s_ = 0;
  // The processor time of the same two parts (this process's, every thread).
  static inline double synced_create_cpu_s_ = 0;
  static inline double synced_flush_cpu_s_ = 0;
  static double process_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  // How the last build's time divides between the creations and the flush.
  double create_s() const { return create_s_; }
  double flush_s() const { return flush_s_; }

  void close() override { engine_.reset(); }

  void open() override {
    engine_.reset();
    std::chrono::duration<double> stores{}, fields{};
    engine_ = open_engine(dir_, KVStoreOptions{.sync_writes = false}, &stores, &fields);
    stores_ms_.push_back(stores.count() * 1e3);
    fields_ms_.push_back(fields.count() * 1e3);
  }

  // Opens the engine in `dir`; the time of opening its stores and its field indexes goes
  // to `stores` and `fields` when given.
  static std::unique_ptr<Engine> open_engine(const fs::path& dir, KVStoreOptions options,
                                             std::chrono::duration<double>* stores = nullptr,
                                             std::chrono::duration<double>* fields = nullptr) {
    Schema schema;
    for (const char* text : {"name", "summary", "description"})
      (void)schema.add_property(text, PropertyBuilder(FieldType::Text, true, true).build());
    const auto start = Clock::now();
    auto store = DiskStore::create(dir, FileSystem::real(), options);
    if (!store) std::abort();
    if (g_flush_mib >= 0) (*store)->set_flush_threshold(static_cast<std::size_t>(g_flush_mib) << 20);
    if (g_flush_threads > 0) (*store)->set_flush_threads(static_cast<std::size_t>(g_flush_threads));
    const auto stores_opened = Clock::now();
    auto engine = EngineBuilder()
                      .set_schema(std::move(schema))
                      .set_document_store(std::shared_ptr<DiskStore>(std::move(*store)))
                      .build();
    if (!engine) std::abort();
    if (stores) *stores = stores_opened - start;
    if (fields) *fields = Clock::now() - stores_opened;
    return std::move(*engine);
  }

  // The openings after the build: the key-value stores with the write-ahead log
  // (DiskStore::create), then the field indexes (EngineBuilder::build).
  std::string open_split() const override {
    const std::size_t after_build = std::min<std::size_t>(1, stores_ms_.size());
    const std::vector<double> stores(stores_ms_.begin() + after_build, stores_ms_.end());
    const std::vector<double> fields(fields_ms_.begin() + after_build, fields_ms_.end());
    char text[160];
    std::snprintf(text, sizeof text, "key-value stores %.2f ms, field indexes %.2f ms",
                  median(stores), median(fields));
    return text;
  }

  Top search(const Query& q) override {
    std::string query;
    if (g_all_fields) {
      // A query string on the default field, as the launcher sends it: each word asks every
      // text field, and AND requires each word in some field.
      std::string text;
      switch (q.kind) {
        case kPrefix: text = q.a + "*"; break;
        case kWord: text = q.a; break;
        case kAnd: text = q.a + " " + q.b; break;
        case kPhrase: text = "\\\"" + q.a + " " + q.b + "\\\""; break;
        case kFuzzy: text = q.a + "~2"; break;
        default: std::abort();
      }
      query = R"({"query_string": {"query": ")" + text + R"(", "default_operator": "AND"}})";
    } else switch (q.kind) {
      case kPrefix: query = R"({"prefix": {"name": ")" + q.a + "\"}}"; break;
      case kWord: query = R"({"match": {"description": ")" + q.a + "\"}}"; break;
      case kAnd:
        query = R"({"match": {"description": ")" + q.a + " " + q.b + R"(", "operator": "AND"}})";
        break;
      case kPhrase: query = R"({"phrase": {"description": ")" + q.a + " " + q.b + "\"}}"; break;
      case kFuzzy:
        query = R"({"fuzzy": {"description": {"value": ")" + q.a + R"(", "fuzziness": 2}}})";
        break;
      default: std::abort();
    }
    auto result = engine_search(*engine_, R"({"size": 10, "query": )" + query + "}", "bench");
    if (!result) {
      std::fprintf(stderr, "engine: %s: %s\n", query.c_str(), result.error().to_string().c_str());
      std::abort();
    }
    Top top;
    if (result->hits)
      for (const auto& hit : *result->hits) top.push_back(hit.key.value_or(""));
    return top;
  }

 private:
  fs::path dir_;
  std::unique_ptr<Engine> engine_;
  double create_s_ = 0, flush_s_ = 0;
  std::vector<double> stores_ms_, fields_ms_;  // per open(), the build's first
};

// --- SQLite FTS5

class Fts5Subject : public Subject {
 public:
  explicit Fts5Subject(fs::path file) : file_(std::move(file)) {}
  ~Fts5Subject() override { close(); }
  const char* name() const override { return "FTS5"; }
  bool supports(Kind kind) const override { return kind != kFuzzy; }

  void build(const std::vector<Doc>& docs) override {
    open();
    exec("CREATE VIRTUAL TABLE packages USING fts5(key UNINDEXED, name, summary, description)");
    exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO packages VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (const auto& d : docs) {
      sqlite3_bind_text(insert, 1, d.name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, d.name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, d.summary.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, d.description.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    close();
  }

  void open() override {
    close();
    if (sqlite3_open(file_.c_str(), &db_) != SQLITE_OK) std::abort();
    // Reading the schema is part of opening.
    exec("SELECT count(*) FROM sqlite_master");
    sqlite3_prepare_v2(db_,
                       "SELECT key FROM packages WHERE packages MATCH ? ORDER BY rank LIMIT 10",
                       -1, &select_, nullptr);
  }

  Top search(const Query& q) override {
    std::string match;
    if (g_all_fields) {
      // Table-wide: every column of the table.
      switch (q.kind) {
        case kPrefix: match = "\"" + q.a + "\" *"; break;
        case kWord: match = "\"" + q.a + "\""; break;
        case kAnd: match = "\"" + q.a + "\" AND \"" + q.b + "\""; break;
        case kPhrase: match = "\"" + q.a + " " + q.b + "\""; break;
        default: std::abort();
      }
    } else switch (q.kind) {
      case kPrefix: match = "name : \"" + q.a + "\" *"; break;
      case kWord: match = "description : \"" + q.a + "\""; break;
      case kAnd: match = "description : (\"" + q.a + "\" AND \"" + q.b + "\")"; break;
      case kPhrase: match = "description : \"" + q.a + " " + q.b + "\""; break;
      default: std::abort();
    }
    sqlite3_reset(select_);
    sqlite3_bind_text(select_, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    Top top;
    while (sqlite3_step(select_) == SQLITE_ROW)
      top.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select_, 0)));
    return top;
  }

 private:
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
      std::abort();
    }
  }
  void close() override {
    if (select_) sqlite3_finalize(select_);
    select_ = nullptr;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  fs::path file_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

// --- Xapian

class XapianSubject : public Subject {
 public:
  explicit XapianSubject(fs::path dir) : dir_(std::move(dir)) {}
  const char* name() const override { return "Xapian"; }

  void build(const std::vector<Doc>& docs) override {
    Xapian::WritableDatabase db(dir_.string(), Xapian::DB_CREATE_OR_OVERWRITE);
    Xapian::TermGenerator generator;
    generator.set_database(db);
    generator.set_flags(Xapian::TermGenerator::FLAG_SPELLING);
    db.begin_transaction(false);
    for (const auto& d : docs) {
      Xapian::Document doc;
      generator.set_document(doc);
      generator.index_text(d.name, 1, "XN");
      generator.increase_termpos();
      generator.index_text(d.summary, 1, "XS");
      generator.increase_termpos();
      generator.index_text(d.description, 1, "XD");
      if (g_all_fields) {
        // One prefix-free term space over the three fields (the term generator keeps the
        // spellings of its words itself).
        generator.increase_termpos();
        generator.index_text(d.name);
        generator.increase_termpos();
        generator.index_text(d.summary);
        generator.increase_termpos();
        generator.index_text(d.description);
      } else {
        // The term generator keeps spellings of unprefixed terms only.
        for (const auto& word : words_of(d.description))
          if (word.size() >= 3) db.add_spelling(word);
      }
      doc.set_data(d.name);
      db.add_document(doc);
    }
    db.commit_transaction();
    db.commit();
  }

  void open() override {
    db_ = Xapian::Database(dir_.string());
    (void)db_.get_doccount();
  }

  Top search(const Query& q) override {
    Xapian::Query query;
    // With --all-fields the terms of the prefix-free space, which holds every field.
    const std::string name_prefix = g_all_fields ? "" : "XN";
    const std::string text_prefix = g_all_fields ? "" : "XD";
    switch (q.kind) {
      case kPrefix: query = Xapian::Query(Xapian::Query::OP_WILDCARD, name_prefix + q.a); break;
      case kWord: query = Xapian::Query(text_prefix + q.a); break;
      case kAnd:
        query = Xapian::Query(Xapian::Query::OP_AND, Xapian::Query(text_prefix + q.a),
                              Xapian::Query(text_prefix + q.b));
        break;
      case kPhrase: {
        const std::string terms[] = {text_prefix + q.a, text_prefix + q.b};
        query = Xapian::Query(Xapian::Query::OP_PHRASE, terms, terms + 2, 2);
        break;
      }
      case kFuzzy: {
        const std::string corrected = db_.get_spelling_suggestion(q.a, 2);
        query = Xapian::Query(text_prefix + (corrected.empty() ? q.a : corrected));
        break;
      }
      default: std::abort();
    }
    Xapian::Enquire enquire(db_);
    enquire.set_query(query);
    const Xapian::MSet mset = enquire.get_mset(0, 10);
    Top top;
    for (auto it = mset.begin(); it != mset.end(); ++it) top.push_back(it.get_document().get_data());
    return top;
  }

 private:
  fs::path dir_;
  Xapian::Database db_;
};

// --- Lucene++

// The standard tokenizer and lower-casing, with no stop words: the other three index every
// word. One thread uses it, so the one stream is reused for every field.
class WordAnalyzer : public Lucene::Analyzer {
 public:
  Lucene::TokenStreamPtr tokenStream(const Lucene::String&,
                                     const Lucene::ReaderPtr& reader) override {
    auto tokenizer =
        Lucene::newLucene<Lucene::StandardTokenizer>(Lucene::LuceneVersion::LUCENE_CURRENT, reader);
    return Lucene::newLucene<Lucene::LowerCaseFilter>(tokenizer);
  }

  Lucene::TokenStreamPtr reusableTokenStream(const Lucene::String&,
                                             const Lucene::ReaderPtr& reader) override {
    if (!tokenizer_) {
      tokenizer_ = Lucene::newLucene<Lucene::StandardTokenizer>(
          Lucene::LuceneVersion::LUCENE_CURRENT, reader);
      stream_ = Lucene::newLucene<Lucene::LowerCaseFilter>(tokenizer_);
      return stream_;
    }
    tokenizer_->reset(reader);
    return stream_;
  }

 private:
  Lucene::StandardTokenizerPtr tokenizer_;
  Lucene::TokenStreamPtr stream_;
};

class LuceneSubject : public Subject {
 public:
  explicit LuceneSubject(fs::path dir) : dir_(std::move(dir)) {}
  const char* name() const override { return "Lucene++"; }

  void build(const std::vector<Doc>& docs) override {
    auto writer = Lucene::newLucene<Lucene::IndexWriter>(
        Lucene::FSDirectory::open(wide(dir_.string())), analyzer(), true,
        Lucene::IndexWriter::MaxFieldLengthUNLIMITED);
    for (const auto& d : docs) {
      auto doc = Lucene::newLucene<Lucene::Document>();
      doc->add(Lucene::newLucene<Lucene::Field>(L"name", wide(d.name), Lucene::Field::STORE_YES,
                                                Lucene::Field::INDEX_ANALYZED));
      doc->add(Lucene::newLucene<Lucene::Field>(
          L"summary", wide(d.summary), Lucene::Field::STORE_YES, Lucene::Field::INDEX_ANALYZED));
      doc->add(Lucene::newLucene<Lucene::Field>(L"description", wide(d.description),
                                                Lucene::Field::STORE_YES,
                                                Lucene::Field::INDEX_ANALYZED));
      writer->addDocument(doc);
    }
    writer->commit();
    writer->close();
  }

  void open() override {
    searcher_ = Lucene::newLucene<Lucene::IndexSearcher>(
        Lucene::FSDirectory::open(wide(dir_.string())), true);
  }

  void close() override {
    if (searcher_) searcher_->close();
    searcher_.reset();
  }

  Top search(const Query& q) override {
    const auto term = [](const wchar_t* field, const std::string& text) {
      return Lucene::newLucene<Lucene::Term>(field, wide(text));
    };
    Lucene::QueryPtr query;
    if (g_all_fields) {
      // What its multi-field query parser builds: each word a disjunction over the fields,
      // AND requiring each of those.
      const auto every_field = [&](auto make) {
        auto any = Lucene::newLucene<Lucene::BooleanQuery>();
        for (const wchar_t* field : {L"name", L"summary", L"description"})
          any->add(make(field), Lucene::BooleanClause::SHOULD);
        return any;
      };
      const auto word = [&](const std::string& w) {
        return every_field([&](const wchar_t* f) -> Lucene::QueryPtr {
          return Lucene::newLucene<Lucene::TermQuery>(term(f, w));
        });
      };
      switch (q.kind) {
        case kPrefix:
          query = every_field([&](const wchar_t* f) -> Lucene::QueryPtr {
            return Lucene::newLucene<Lucene::PrefixQuery>(term(f, q.a));
          });
          break;
        case kWord: query = word(q.a); break;
        case kAnd: {
          auto both = Lucene::newLucene<Lucene::BooleanQuery>();
          both->add(word(q.a), Lucene::BooleanClause::MUST);
          both->add(word(q.b), Lucene::BooleanClause::MUST);
          query = both;
          break;
        }
        case kPhrase:
          query = every_field([&](const wchar_t* f) -> Lucene::QueryPtr {
            auto phrase = Lucene::newLucene<Lucene::PhraseQuery>();
            phrase->add(term(f, q.a));
            phrase->add(term(f, q.b));
            return phrase;
          });
          break;
        case kFuzzy: {
          const double similarity = 1.0 - 2.0 / static_cast<double>(q.a.size()) - 1e-9;
          query = every_field([&](const wchar_t* f) -> Lucene::QueryPtr {
            return Lucene::newLucene<Lucene::FuzzyQuery>(term(f, q.a), similarity);
          });
          break;
        }
        default: std::abort();
      }
    } else switch (q.kind) {
      case kPrefix:
        query = Lucene::newLucene<Lucene::PrefixQuery>(term(L"name", q.a));
        break;
      case kWord:
        query = Lucene::newLucene<Lucene::TermQuery>(term(L"description", q.a));
        break;
      case kAnd: {
        auto both = Lucene::newLucene<Lucene::BooleanQuery>();
        both->add(Lucene::newLucene<Lucene::TermQuery>(term(L"description", q.a)),
                  Lucene::BooleanClause::MUST);
        both->add(Lucene::newLucene<Lucene::TermQuery>(term(L"description", q.b)),
                  Lucene::BooleanClause::MUST);
        query = both;
        break;
      }
      case kPhrase: {
        auto phrase = Lucene::newLucene<Lucene::PhraseQuery>();
        phrase->add(term(L"description", q.a));
        phrase->add(term(L"description", q.b));
        query = phrase;
        break;
      }
      case kFuzzy: {
        // Its similarity is 1 - edits / length: two edits to the word are allowed at this one.
        const double similarity = 1.0 - 2.0 / static_cast<double>(q.a.size()) - 1e-9;
        query = Lucene::newLucene<Lucene::FuzzyQuery>(term(L"description", q.a), similarity);
        break;
      }
      default:
        std::abort();
    }
    const Lucene::TopDocsPtr found = searcher_->search(query, 10);
    Top top;
    for (const auto& hit : found->scoreDocs)
      top.push_back(Lucene::StringUtils::toUTF8(searcher_->doc(hit->doc)->get(L"name")));
    return top;
  }

 private:
  static Lucene::String wide(const std::string& utf8) {
    return Lucene::StringUtils::toUnicode(utf8);
  }

  static Lucene::AnalyzerPtr analyzer() { return Lucene::newLucene<WordAnalyzer>(); }

  fs::path dir_;
  Lucene::IndexSearcherPtr searcher_;
};

// --- measuring

std::uintmax_t size_on_disk(const fs::path& path) {
  if (fs::is_regular_file(path)) return fs::file_size(path);
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(path))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// Where the engine's bytes go, by kind of file: a text segment's files by their extension,
// the key-value stores' values and keys, every other file by its name.
void print_engine_bytes(const fs::path& root) {
  std::map<std::string, std::uintmax_t> bytes;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const fs::path relative = fs::relative(e.path(), root);
    const std::string first = relative.begin()->string();
    std::string kind = relative.filename().string();  // the write-ahead log, meta.json
    if (first == "doc_store" || first == "id_store") {
      kind = first + "/" + (relative.filename() == "data.bin" ? "values" : "keys");
    } else if (std::all_of(first.begin(), first.end(),
                           [](char c) { return c >= '0' && c <= '9'; }) &&
               relative.has_extension() && relative.extension() != ".json") {
      kind = "segment " + relative.extension().string().substr(1);
    }
    bytes[kind] += e.file_size();
  }
  std::printf("engine MiB by file kind:");
  for (const auto& [kind, n] : bytes)
    std::printf("  %s %.1f", kind.c_str(), static_cast<double>(n) / (1024.0 * 1024.0));
  std::printf("\n");
}

struct KindFigures {
  double p50 = 0, p99 = 0;
  bool measured = false;
};

struct Figures {
  double build_peak_mib = -1;  // --build-memory
  double build_s = 0, open_ms = 0, first_query_ms = 0;
  double second_query_ms = 0;  // the same query once more, right after the first
  double first_query_faults = 0;  // the minor page faults the first query took on its thread
  double size_mib = 0;
  KindFigures kinds[kKinds];
  std::vector<Top> tops;  // per query
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

Figures measure(Subject& s, const fs::path& where, const std::vector<Doc>& docs,
                const std::vector<Query>& queries, int rounds) {
  Figures f;
  auto start = Clock::now();
  s.build(docs);
  f.build_s = seconds_since(start);
  f.size_mib = static_cast<double>(size_on_disk(where)) / (1024.0 * 1024.0);
  // Each opening is followed by one word query, timed on its own: what an index leaves to
  // its first search shows there.
  const auto first_word =
      std::find_if(queries.begin(), queries.end(), [](const Query& q) { return q.kind == kWord; });
  std::vector<double> opens, first_queries, second_queries, first_faults;
  for (int i = 0; i < g_opens; ++i) {
    s.close();
    start = Clock::now();
    s.open();
    opens.push_back(seconds_since(start) * 1e3);
    if (first_word == queries.end()) continue;
    const long faults_before = minor_faults();
    start = Clock::now();
    (void)s.search(*first_word);
    first_queries.push_back(seconds_since(start) * 1e3);
    first_faults.push_back(static_cast<double>(minor_faults() - faults_before));
    start = Clock::now();
    (void)s.search(*first_word);
    second_queries.push_back(seconds_since(start) * 1e3);
  }
  f.open_ms = median(opens);
  f.first_query_ms = median(first_queries);
  f.second_query_ms = median(second_queries);
  f.first_query_faults = median(first_faults);
  f.tops.resize(queries.size());
  const auto wanted = [&](const Query& q) {
    return s.supports(q.kind) && (g_only_kind < 0 || q.kind == g_only_kind);
  };
  for (std::size_t i = 0; i < queries.size(); ++i)  // warm-up, and the results compared
    if (wanted(queries[i])) f.tops[i] = s.search(queries[i]);
  std::vector<double> micros[kKinds];
  for (int r = 0; r < rounds; ++r)
    for (const auto& q : queries) {
      if (!wanted(q)) continue;
      start = Clock::now();
      const Top top = s.search(q);
      micros[q.kind].push_back(seconds_since(start) * 1e6);
    }
  for (int k = 0; k < kKinds; ++k)
    if (!micros[k].empty()) f.kinds[k] = {percentile(micros[k], 0.5), percentile(micros[k], 0.99), true};
  if (g_slowest > 0 && std::string(s.name()) == "engine") {
    // Each query's median over the rounds, the slowest first.
    for (int k = 0; k < kKinds; ++k) {
      std::vector<std::pair<double, std::size_t>> by_query;
      for (std::size_t i = 0; i < queries.size(); ++i) {
        if (queries[i].kind != k || !wanted(queries[i])) continue;
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
          start = Clock::now();
          (void)s.search(queries[i]);
          times.push_back(seconds_since(start) * 1e6);
        }
        by_query.emplace_back(median(times), i);
      }
      std::sort(by_query.rbegin(), by_query.rend());
      for (std::size_t j = 0; j < by_query.size() && j < static_cast<std::size_t>(g_slowest); ++j) {
        const Query& q = queries[by_query[j].second];
        std::printf("slowest %s: %.0f us  %s %s\n", kKindNames[k], by_query[j].first, q.a.c_str(),
                    q.b.c_str());
      }
    }
  }
  return f;
}

// The share of the engine's top 10 that the peer's top 10 holds, over a kind's queries
// (a query where both find nothing agrees fully).
double agreement(const std::vector<Query>& queries, const Figures& engine, const Figures& peer,
                 Kind kind) {
  double sum = 0;
  int n = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (queries[i].kind != kind) continue;
    const Top& a = engine.tops[i];
    const Top& b = peer.tops[i];
    const std::size_t denominator = std::max(a.size(), b.size());
    std::size_t shared = 0;
    for (const auto& key : a) shared += std::find(b.begin(), b.end(), key) != b.end();
    sum += denominator ? static_cast<double>(shared) / static_cast<double>(denominator) : 1.0;
    ++n;
  }
  return n ? 100.0 * sum / n : 0;
}

// The memory a build of `subject` takes at its peak, above what the process held before it:
// the build runs in a child process, which hands the heap's free pages back to the system
// (else a build would reuse pages an earlier measurement left resident, unseen), resets its
// peak resident size to its present one (clear_refs), builds, and reports the growth of the
// peak through a pipe. The index it made is removed. A thread samples the resident set every
// millisecond meanwhile, so that the largest sample tells how the peak divides between
// anonymous memory (the heap) and touched pages of mapped files.
struct BuildPeak {
  double mib = -1;
  double sampled_anon_mib = -1;  // at the largest sample, above the start
  double sampled_file_mib = -1;
  // The heap at the largest sample: what is allocated, and what is freed but kept by the
  // allocator (counted in the anonymous pages only as far as it was touched).
  double sampled_heap_used_mib = -1;
  double sampled_heap_free_mib = -1;
  double sampled_at = -1;  // when, as a share of the build's time
  double heap_used_max_mib = -1;  // the largest heap in use of any sample, above the start
  double heap_used_max_at = -1;
  double creation_mib = -1;  // the largest sample before the flush (the engine), above the start
};

BuildPeak build_peak(Subject& subject, const fs::path& path, const std::vector<Doc>& docs) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(pipe_fds[0]);
    malloc_trim(0);
    vimo::bench::reset_peak();
    g_build_flushing = false;
    const double before = static_cast<double>(vimo::bench::status_kib("VmRSS"));
    const double anon_before = static_cast<double>(vimo::bench::status_kib("RssAnon"));
    const double file_before = static_cast<double>(vimo::bench::status_kib("RssFile"));
    const struct mallinfo2 heap_before = mallinfo2();
    std::atomic<bool> done{false};
    BuildPeak peak;
    const auto start = Clock::now();
    std::thread sampler([&] {
      long largest = 0;
      // mallinfo2 takes the allocator's lock: sampled for the engine alone, whose build
      // allocates little, so that it does not slow a peer that allocates much.
      const bool sample_heap = std::string_view(subject.name()) == "engine";
      while (!done.load()) {
        const struct mallinfo2 now = sample_heap ? mallinfo2() : heap_before;
        const double used = (static_cast<double>(now.uordblks + now.hblkhd) -
                             static_cast<double>(heap_before.uordblks + heap_before.hblkhd)) /
                            1048576.0;
        if (used > peak.heap_used_max_mib) {
          peak.heap_used_max_mib = used;
          peak.heap_used_max_at = seconds_since(start);
        }
        const long anon = vimo::bench::status_kib("RssAnon");
        const long file = vimo::bench::status_kib("RssFile");
        if (!g_build_flushing.load())
          peak.creation_mib = std::max(peak.creation_mib,
                                       (static_cast<double>(anon + file) - before) / 1024.0);
        if (anon + file > largest) {
          largest = anon + file;
          peak.sampled_anon_mib = (static_cast<double>(anon) - anon_before) / 1024.0;
          peak.sampled_file_mib = (static_cast<double>(file) - file_before) / 1024.0;
          const struct mallinfo2 heap = mallinfo2();
          peak.sampled_heap_used_mib =
              (static_cast<double>(heap.uordblks + heap.hblkhd) -
               static_cast<double>(heap_before.uordblks + heap_before.hblkhd)) / 1048576.0;
          peak.sampled_heap_free_mib = static_cast<double>(heap.fordblks) / 1048576.0;
          peak.sampled_at = seconds_since(start);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    subject.build(docs);
    done = true;
    sampler.join();
    peak.heap_used_max_at /= seconds_since(start);
    peak.sampled_at /= seconds_since(start);
    peak.mib = (static_cast<double>(vimo::bench::status_kib("VmHWM")) - before) / 1024.0;
    if (write(pipe_fds[1], &peak, sizeof peak) != sizeof peak) _exit(1);
    _exit(0);
  }
  close(pipe_fds[1]);
  BuildPeak peak;
  if (read(pipe_fds[0], &peak, sizeof peak) != sizeof peak) peak = {};
  close(pipe_fds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
  fs::remove_all(path);
  return peak;
}

void run(const std::vector<Doc>& all, std::size_t count, int per_kind, int rounds,
         const fs::path& root, bool only_engine) {
  const std::vector<Doc> docs(all.begin(), all.begin() + std::min(count, all.size()));
  const auto queries = make_queries(docs, per_kind);
  fs::remove_all(root);
  fs::create_directories(root);
  std::vector<std::unique_ptr<Subject>> subjects;
  std::vector<fs::path> paths = {root / "engine", root / "fts5.db", root / "xapian",
                                 root / "lucene"};
  subjects.push_back(std::make_unique<EngineSubject>(paths[0]));
  if (!only_engine) {
    subjects.push_back(std::make_unique<Fts5Subject>(paths[1]));
    if (!g_engine_and_fts5) {
      subjects.push_back(std::make_unique<XapianSubject>(paths[2]));
      subjects.push_back(std::make_unique<LuceneSubject>(paths[3]));
    }
  }
  std::vector<Figures> figures;
  if (g_build_synced_only > 0 && subjects.size() > 1) {
    // FTS5's build and the engine's synced build in turns, so that drift hits both alike.
    std::printf("\n%zu documents, FTS5 build / engine synced build in batches of %zu:\n",
                docs.size(), g_batch);
    for (int round = 0; round < g_build_synced_only; ++round) {
      const auto start = Clock::now();
      subjects[1]->build(docs);
      const double fts5 = seconds_since(start);
      subjects[1]->close();
      fs::remove_all(paths[1]);
      const double synced = EngineSubject::build_synced(root / "engine_synced", docs, g_batch);
      std::printf("  %.3f s / %.3f s = %.2fx (creations %.3f s, flush %.3f s; processor time "
                  "%.3f s + %.3f s)\n",
                  fts5, synced, synced / fts5, EngineSubject::synced_create_s_,
                  EngineSubject::synced_flush_s_, EngineSubject::synced_create_cpu_s_,
                  EngineSubject::synced_flush_cpu_s_);
      std::fflush(stdout);
    }
    fs::remove_all(root);
    return;
  }
  if (g_build_memory_only) {
    std::printf("\n%zu documents, build peak MiB (largest sample: anonymous + file pages):\n",
                docs.size());
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      const BuildPeak peak = build_peak(*subjects[i], paths[i], docs);
      std::printf("  %-9s %6.1f  (%.1f + %.1f; heap %.1f in use, %.1f free kept; at %.0f%%; "
                  "most heap in use %.1f at %.0f%%; before the flush %.1f)\n",
                  subjects[i]->name(), peak.mib, peak.sampled_anon_mib, peak.sampled_file_mib,
                  peak.sampled_heap_used_mib, peak.sampled_heap_free_mib,
                  100 * peak.sampled_at, peak.heap_used_max_mib, 100 * peak.heap_used_max_at,
                  peak.creation_mib);
    }
    fs::remove_all(root);
    return;
  }
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    const double peak = g_build_memory ? build_peak(*subjects[i], paths[i], docs).mib : -1;
    figures.push_back(measure(*subjects[i], paths[i], docs, queries, rounds));
    figures.back().build_peak_mib = peak;
  }

  std::printf("\n%zu documents, %d queries per kind, top 10, one thread\n", docs.size(), per_kind);
  std::printf("%-16s", "p50 / p99 us");
  for (const auto& s : subjects) std::printf(" | %22s", s->name());
  std::printf(" | engine / best p50, p99\n");
  for (int k = 0; k < kKinds; ++k) {
    std::printf("%-16s", kKindNames[k]);
    double best50 = 1e300, best99 = 1e300;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      const auto& kf = figures[i].kinds[k];
      if (!kf.measured) {
        std::printf(" | %22s", "n/a");
        continue;
      }
      std::printf(" | %10.0f / %9.0f", kf.p50, kf.p99);
      if (i > 0) best50 = std::min(best50, kf.p50), best99 = std::min(best99, kf.p99);
    }
    if (subjects.size() > 1)
      std::printf(" | %5.2fx, %5.2fx", figures[0].kinds[k].p50 / best50,
                  figures[0].kinds[k].p99 / best99);
    std::printf("\n");
  }
  std::printf("%-16s", "build s");
  for (const auto& f : figures) std::printf(" | %22.2f", f.build_s);
  if (g_build_memory) {
    std::printf("\n%-16s", "build peak MiB");
    for (const auto& f : figures) std::printf(" | %22.1f", f.build_peak_mib);
  }
  std::printf("\n%-16s", "index MiB");
  for (const auto& f : figures) std::printf(" | %22.1f", f.size_mib);
  std::printf("\n%-16s", "open ms");
  for (const auto& f : figures) std::printf(" | %22.2f", f.open_ms);
  std::printf("\n%-16s", "1st query ms");
  for (const auto& f : figures) std::printf(" | %22.2f", f.first_query_ms);
  std::printf("\n%-16s", "1st query faults");
  for (const auto& f : figures) std::printf(" | %22.0f", f.first_query_faults);
  std::printf("\n%-16s", "same again ms");
  for (const auto& f : figures) std::printf(" | %22.2f", f.second_query_ms);
  std::printf("\n");
  for (const auto& s : subjects)
    if (const std::string split = s->open_split(); !split.empty())
      std::printf("%s open (median of %d): %s\n", s->name(), g_opens, split.c_str());
  for (std::size_t i = 1; i < subjects.size(); ++i) {
    std::printf("top-10 shared with %-7s", subjects[i]->name());
    for (int k = 0; k < kKinds; ++k)
      if (subjects[i]->supports(static_cast<Kind>(k)))
        std::printf("  %s %.0f%%", kKindNames[k],
                    agreement(queries, figures[0], figures[i], static_cast<Kind>(k)));
    std::printf("\n");
  }
  const auto& engine = static_cast<const EngineSubject&>(*subjects[0]);
  std::printf(
      "engine build: creations %.2f s, flush %.2f s. Like the peers' one transaction "
      "(the peers commit once, at the end), the engine's stores take the puts "
      "without a sync each (sync_writes = false) and its one flush syncs the stores and "
      "the new segments (the creations include the early flushes and merges that bound "
      "the engine's buffer, see --flush-mib).\n",
      engine.create_s(), engine.flush_s());
  print_engine_bytes(paths[0]);
  // The default durability: every acknowledged document synced. The peers above are synced
  // at their commit, so their build is the figure to compare with.
  const double synced = EngineSubject::build_synced(root / "engine_synced", docs, g_batch);
  std::printf("engine synced build, batches of %zu: %.2f s", g_batch, synced);
  if (subjects.size() > 1) std::printf(" (%.2fx FTS5's build)", synced / figures[1].build_s);
  std::printf(" (creations %.2f s, flush %.2f s)", EngineSubject::synced_create_s_,
              EngineSubject::synced_flush_s_);
  std::printf("\n");
  if (g_per_document_synced) {
    const double one_by_one = EngineSubject::build_synced(root / "engine_synced", docs, 0);
    std::printf("engine synced build, one create per document: %.2f s", one_by_one);
    if (subjects.size() > 1) std::printf(" (%.2fx FTS5's build)", one_by_one / figures[1].build_s);
    std::printf("\n");
  }
  std::fflush(stdout);
  if (!g_keep) fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t docs = 0;  // 0: 20,000 and the whole corpus
  int per_kind = 120;
  int rounds = 2;
  bool only_engine = false;
  int repeat = 1;
  fs::path dir = fs::temp_directory_path() / ("engine_peers_bench." + std::to_string(getpid()));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--docs" && has_value) docs = std::stoul(argv[++i]);
    else if (arg == "--queries" && has_value) per_kind = std::stoi(argv[++i]);
    else if (arg == "--rounds" && has_value) rounds = std::stoi(argv[++i]);
    else if (arg == "--opens" && has_value) g_opens = std::max(1, std::stoi(argv[++i]));
    else if (arg == "--slowest" && has_value) g_slowest = std::max(0, std::stoi(argv[++i]));
    else if (arg == "--dir" && has_value) dir = argv[++i];
    else if (arg == "--keep") g_keep = true;
    else if (arg == "--batch" && has_value) g_batch = std::max<std::size_t>(1, std::stoul(argv[++i]));
    else if (arg == "--per-document-synced") g_per_document_synced = true;
    else if (arg == "--all-fields") g_all_fields = true;
    else if (arg == "--build-memory") g_build_memory = true;
    else if (arg == "--build-memory-only") g_build_memory = g_build_memory_only = true;
    else if (arg == "--build-synced-only" && has_value) g_build_synced_only = std::stoi(argv[++i]);
    else if (arg == "--flush-mib" && has_value) g_flush_mib = std::max(0, std::stoi(argv[++i]));
    else if (arg == "--flush-threads" && has_value) g_flush_threads = std::max(0, std::stoi(argv[++i]));
    else if (arg == "--repeat" && has_value) repeat = std::max(1, std::stoi(argv[++i]));
    else if (arg == "--only" && has_value) {
      const std::string only = argv[++i];
      only_engine = only == "engine";
      g_engine_and_fts5 = only == "engine,fts5";
    }
    else if (arg == "--kind" && has_value) {
      const std::string kind = argv[++i];
      for (int k = 0; k < kKinds; ++k)
        if (kind == kKindFlags[k]) g_only_kind = k;
      if (g_only_kind < 0) return std::fprintf(stderr, "engine_peers_bench: unknown kind\n"), 2;
    }
    else {
      std::fprintf(stderr,
                   "usage: engine_peers_bench [--docs N] [--queries N] [--rounds N] [--opens N] "
                   "[--dir PATH] [--only engine|engine,fts5] [--kind prefix|word|and|phrase|fuzzy] [--keep] "
                   "[--batch N] [--per-document-synced] [--repeat N] [--all-fields] "
                   "[--build-memory] [--build-memory-only] [--build-synced-only N] [--slowest N] "
                   "[--flush-mib N] [--flush-threads N]\n");
      return 2;
    }
  }
  auto start = Clock::now();
  auto corpus = package_corpus();
  // --repeat N: the corpus N times over, each copy's names made distinct.
  if (repeat > 1) {
    const std::size_t once = corpus.size();
    corpus.reserve(once * repeat);
    for (int copy = 1; copy < repeat; ++copy)
      for (std::size_t i = 0; i < once; ++i) {
        Doc d = corpus[i];
        d.name += "-r" + std::to_string(copy);
        corpus.push_back(std::move(d));
      }
  }
  std::size_t with_long = 0;
  for (const auto& d : corpus) with_long += d.description != d.summary;
  std::printf("corpus: %zu packages (%zu with a long description), read in %.1f s\n",
              corpus.size(), with_long, seconds_since(start));
  if (corpus.size() < 100) {
    std::fprintf(stderr, "engine_peers_bench: apt's lists hold too few packages\n");
    return 1;
  }
  if (docs) {
    run(corpus, docs, per_kind, rounds, dir, only_engine);
  } else {
    run(corpus, 20000, per_kind, rounds, dir, only_engine);
    run(corpus, corpus.size(), per_kind, rounds, dir, only_engine);
  }
  return 0;
}
