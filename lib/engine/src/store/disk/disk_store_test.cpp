/*
 * Exercises the on-disk store from creation through opening, flushing, snapshot and reopening,
 * with an in-memory file system in place of the disk so that tests can look at the files and plant
 * damaged ones. A test builds a frozen schema, creates a store under /idx and opens the field
 * indexes before it writes to or searches one. Data is put straight into a field index or
 * key-value store, without the document writer or the write-ahead log. The last two tests need no
 * store: one drives the threaded flush helper with stub indexes, the other turns document sources
 * into JSON and back.
 */
#include "lib/engine/src/store/disk/disk_store.h"

#include <atomic>
#include <mutex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/engine/src/kvstore/mem_file_system.h"
#include "lib/engine/src/store/disk/document_json.h"
#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::testing::HasSubstr;
using ::vimo::testing::IsErrorWithText;
using ::vimo::testing::IsOk;

// With `index` false the property stays in the schema, but the store opens no index for it.
Property prop(FieldType type, bool index = true) {
  return PropertyBuilder(type, index, true).build();
}

// Freezing comes last because open_field_indexes stops the program on a schema that is not frozen.
// A path the schema refuses marks the test as failed, yet the schema is still returned.
Schema frozen(std::initializer_list<std::pair<const char*, Property>> fields) {
  Schema schema;
  for (const auto& [path, p] : fields) EXPECT_TRUE(schema.add_property(path, p));
  schema.freeze();
  return schema;
}

// The store keeps a reference to `fs`, so a test declares the file system first and the store is
// destroyed before it. A failed creation gives null, which callers check with ASSERT_NE before
// going on.
std::unique_ptr<DiskStore> make_store(MemFileSystem& fs) {
  auto store = DiskStore::create("/idx", fs);
  EXPECT_THAT(store, IsOk());
  return store ? std::move(*store) : nullptr;
}

TEST(DiskStore, OpensOneIndexPerIndexedField) {
  MemFileSystem fs;
  auto store = make_store(fs);
  ASSERT_NE(store, nullptr);
  for (const char* dir : {"/idx/doc_store", "/idx/id_store/id_to_key", "/idx/id_store/key_to_id"})
    EXPECT_THAT(fs.exists(std::string(dir) + "/data.bin"), ::vimo::testing::IsOkAndHolds(true));

  // Field ids follow name order from 1: a = 1, b = 2, c = 3, d = 4, e = 5.
  const Schema schema = frozen({{"a", prop(FieldType::Text)},
                                {"b", prop(FieldType::Text)},
                                {"c", prop(FieldType::Text, false)},
                                {"d", prop(FieldType::Keyword)},
                                {"e", prop(FieldType::Boolean)}});
  ASSERT_THAT(store->open_field_indexes(schema), IsOk());
  // A text index writes its metadata when it is opened, so the empty segment list is on disk
  // before any flush.
  EXPECT_EQ(fs.contents("/idx/1/meta.json"), R"({"segments":[]})");
  EXPECT_EQ(fs.contents("/idx/2/meta.json"), R"({"segments":[]})");
  // Fields c (not indexed) and d (Keyword) get no directory but still use up ids 3 and 4, which is
  // why the boolean field's files appear under /idx/5 below.
  EXPECT_THAT(fs.exists("/idx/3"), ::vimo::testing::IsOkAndHolds(false));
  EXPECT_THAT(fs.exists("/idx/4"), ::vimo::testing::IsOkAndHolds(false));
  EXPECT_EQ(store->field_indexes().size(), 3u);  // a, b, e
  EXPECT_EQ(store->field_index("c"), nullptr);
  EXPECT_EQ(store->field_index("d"), nullptr);
  // Comparing the pointers shows that the second open keeps the existing index object. A
  // replacement would lose whatever the old one had buffered.
  FieldIndex* before = store->field_index("a");
  ASSERT_THAT(store->open_field_indexes(schema), IsOk());  // a second open adds nothing
  EXPECT_EQ(store->field_index("a"), before);

  // A first flush writes the empty bitsets; a snapshot covers every field.
  ASSERT_THAT(store->flush_field_indexes(), IsOk());
  // An empty bitset is still a file of eight bytes, not an empty or absent one;
  // BitsetWithOneFileOpens plants a file of that same length.
  EXPECT_EQ(fs.contents("/idx/5/true_bitset")->size(), 8u);
  const StoreSnapshot snapshot = store->snapshot();
  EXPECT_EQ(snapshot.field_snapshots.size(), 3u);
}

TEST(DiskStore, ReopensNumericAndRefusesADamagedBitset) {
  MemFileSystem fs;
  const Schema schema = frozen({{"n", prop(FieldType::Integer)}, {"z", prop(FieldType::Boolean)}});
  {
    // The inner scope closes this store before the next one opens the same directory, since the
    // key-value stores hold their lock files until the store is dropped.
    auto store = make_store(fs);
    ASSERT_NE(store, nullptr);
    ASSERT_THAT(store->open_field_indexes(schema), IsOk());
    EngineContext context{schema, AnalyzerRegistry()};
    const FieldValue seven = FieldValue::integer(7);
    // The write goes to the field index directly and leaves the write-ahead log empty, so the
    // value 7 of document 3 reaches the disk only through the flush below. The numeric index uses
    // neither the context nor the field id, hence the empty analyzer registry.
    ASSERT_THAT(store->field_index("n")->write(context, 1, *schema.property_by_path("n"), 3,
                                               FieldOperation::create(seven)),
                IsOk());
    ASSERT_THAT(store->flush_field_indexes(), IsOk());
  }
  {
    // An earlier run's numeric index is loaded again rather than refused.
    auto store = make_store(fs);
    ASSERT_NE(store, nullptr);
    ASSERT_THAT(store->open_field_indexes(schema), IsOk());
    EngineContext context{schema, AnalyzerRegistry()};
    // Search reads through a snapshot, so this one must come from the reopened store; it holds
    // what the open loaded from the files.
    const StoreSnapshot snapshot = store->snapshot();
    ExplainContext explain(false);
    TermQuery term;
    term.field = "n";
    term.value = Term::integer(7);
    auto it = store->field_index("n")->search(context, 1, *schema.property_by_path("n"), explain,
                                              Query(term), *snapshot.field_snapshots.at("n"));
    ASSERT_THAT(it, IsOk());
    ASSERT_TRUE(it->has_value());
    // The three dereferences unwrap the result, then the optional, then the iterator pointer.
    auto all = collect_all(***it);
    ASSERT_THAT(all, IsOk());
    ASSERT_EQ(all->size(), 1u);
    // Numeric matches carry a score of 0, the constant the index gives its list iterator.
    EXPECT_EQ((*all)[0], (ScoredDoc{3, 0.0f}));
    // A phrase-less kind the numeric index does not serve gives none.
    PrefixQuery prefix;
    prefix.field = "n";
    prefix.value = Term::string("7");
    auto none = store->field_index("n")->search(context, 1, *schema.property_by_path("n"), explain,
                                                Query(prefix), *snapshot.field_snapshots.at("n"));
    ASSERT_THAT(none, IsOk());
    EXPECT_FALSE(none->has_value());
  }
  // A damaged bitset file (the boolean field's directory is 2) fails the open cleanly.
  ASSERT_TRUE(fs.contents("/idx/2/false_bitset").has_value());
  // These two bytes are too few for a bitmap, while the false bitset stays intact. Fields open in
  // path order, so n opens first and the error comes from z.
  fs.set_contents("/idx/2/true_bitset", "\x3a\x30");
  auto store = make_store(fs);
  ASSERT_NE(store, nullptr);
  EXPECT_THAT(store->open_field_indexes(schema),
              IsErrorWithText(HasSubstr("invalid roaring bitmap")));
}

TEST(DiskStore, BitsetWithOneFileOpens) {
  // What a crash leaves between the two files of a first flush; the log writes it again.
  MemFileSystem fs;
  // The explicit length 8 is needed because the literal contains zero bytes. Without it the string
  // would end at the first one and hold two bytes, the damaged file of the test above.
  fs.set_contents("/idx/1/false_bitset", std::string("\x3a\x30\0\0\0\0\0\0", 8));
  auto store = make_store(fs);
  ASSERT_NE(store, nullptr);
  EXPECT_THAT(store->open_field_indexes(frozen({{"b", prop(FieldType::Boolean)}})), IsOk());
}

TEST(DiskStore, LiveDocIdsAndFetchRefuseDamagedRecords) {
  MemFileSystem fs;
  auto store = make_store(fs);
  ASSERT_NE(store, nullptr);
  // Document 9 is whole, 2 has an array as its source, 4 gets a key that is not UTF-8, and 5 is
  // never stored. They go in as 9, 2, 4, so the ascending order expected below cannot come from
  // the order of insertion.
  ASSERT_THAT(store->doc_store().put(u32_key_bytes(9), R"({"t":"x"})"), IsOk());
  ASSERT_THAT(store->doc_store().put(u32_key_bytes(2), R"([1])"), IsOk());
  ASSERT_THAT(store->id_to_key().put(u32_key_bytes(9), "k9"), IsOk());
  ASSERT_THAT(store->doc_store().put(u32_key_bytes(4), R"({"t":"y"})"), IsOk());
  ASSERT_THAT(store->id_to_key().put(u32_key_bytes(4), std::string("\xff\xfe", 2)), IsOk());
  auto live = live_doc_ids(store->doc_store());
  ASSERT_THAT(live, IsOk());
  auto all = collect_all(**live);
  ASSERT_THAT(all, IsOk());
  // Documents 2 and 4 are listed although fetching them fails: listing goes by the ids in
  // doc_store and does not judge the sources or keys behind them.
  EXPECT_EQ(*all, (std::vector<ScoredDoc>{{2, 1.0f}, {4, 1.0f}, {9, 1.0f}}));

  const StoreSnapshot snapshot = store->snapshot();
  auto docs = fetch_documents(*store, snapshot, {{9, 2.5f}});
  ASSERT_THAT(docs, IsOk());
  EXPECT_EQ((*docs)[0].key, "k9");
  EXPECT_EQ((*docs)[0].score, 2.5f);
  EXPECT_EQ((*docs)[0].fields.at("t"), FieldValue::text("x"));
  EXPECT_THAT(fetch_documents(*store, snapshot, {{2, 1.0f}}),
              IsErrorWithText(HasSubstr("Deserialization error: invalid type")));
  EXPECT_THAT(fetch_documents(*store, snapshot, {{4, 1.0f}}), IsErrorWithText(HasSubstr("utf8")));
  EXPECT_THAT(fetch_documents(*store, snapshot, {{5, 1.0f}}),
              IsErrorWithText(HasSubstr("source of document [5] not found")));

  // A key of three bytes cannot be an id. It is put after `snapshot` was taken, and live_doc_ids
  // sees it because without a snapshot it reads the newest state.
  ASSERT_THAT(store->doc_store().put("bad", "{}"), IsOk());
  EXPECT_THAT(live_doc_ids(store->doc_store()),
              IsErrorWithText(HasSubstr("Data has been corrupted")));
}

// A field index that only stands for a place in the list flush_each goes through.
class NoIndex final : public FieldIndex {
 public:
  std::unique_ptr<FieldIndexSnapshot> snapshot() override { return nullptr; }
  Result<void> write(const EngineContext&, std::uint16_t, const Property&, std::uint32_t,
                     const FieldOperation&) override {
    return {};
  }
  Result<std::optional<DocIdIteratorPtr>> search(const EngineContext&, std::uint16_t,
                                                 const Property&, ExplainContext&, const Query&,
                                                 const FieldIndexSnapshot&) override {
    return std::optional<DocIdIteratorPtr>();
  }
  // The test hands flush_each a function of its own, which stands in for this one.
  Result<void> flush() override { return {}; }
  void discard(std::uint32_t) override {}
  std::optional<std::uint64_t> published_generation() const override { return std::nullopt; }
};

// The first failure in field order is the one reported, whichever thread met it first; one
// thread stops at it; an exception reaches the caller after every thread is done.
TEST(DiskStore, FlushEachReportsTheFirstFailureInFieldOrder) {
  // The six stubs lie side by side in one vector, which is what lets `position` turn an address
  // into a field number. The vector must not grow once `fields` points into it.
  std::vector<NoIndex> indexes(6);
  std::vector<FieldIndex*> fields;
  for (auto& index : indexes) fields.push_back(&index);
  const auto position = [&](FieldIndex& index) {
    return static_cast<std::size_t>(static_cast<NoIndex*>(&index) - indexes.data());
  };
  struct Case {
    std::set<std::size_t> failing;
    std::size_t threads;
  };
  // The cases pair no failure, one and several with one or more threads. With fields 2 and 4
  // failing on four threads, field 4 may fail first in time, yet field 2 must be reported.
  for (const Case& c : {Case{{}, 1}, Case{{}, 4}, Case{{2}, 1}, Case{{2, 4}, 1}, Case{{2, 4}, 4},
                        Case{{5, 0}, 3}, Case{{1, 3, 5}, 6}}) {
    SCOPED_TRACE(::testing::PrintToString(c.failing) + " on " + std::to_string(c.threads));
    // The function runs on several threads at once, so the shared set needs the mutex; `c.failing`
    // is only read.
    std::mutex mutex;
    std::set<std::size_t> flushed;
    auto result = flush_each(fields, c.threads, [&](FieldIndex& index) -> Result<void> {
      const std::size_t i = position(index);
      {
        std::lock_guard guard(mutex);
        // A field is recorded before it can fail, so a failing field counts as started too.
        flushed.insert(i);
      }
      if (c.failing.contains(i))
        return std::unexpected(Error::data_corrupted("field " + std::to_string(i)));
      return {};
    });
    if (c.failing.empty()) {
      EXPECT_THAT(result, IsOk());
      EXPECT_EQ(flushed.size(), fields.size());
      continue;
    }
    // The set is ordered, so its first element is the lowest failing field: 0 for the case written
    // {5, 0}.
    const std::size_t first = *c.failing.begin();
    EXPECT_THAT(result, IsErrorWithText(HasSubstr("field " + std::to_string(first))));
    // Fields are taken in order, so all up to the first failure must have been started. Later ones
    // may have run on other threads and are not checked, except with one thread: failing {2, 4}
    // then leaves exactly 0, 1 and 2 started.
    for (std::size_t i = 0; i <= first; ++i) EXPECT_TRUE(flushed.contains(i)) << i;
    if (c.threads == 1) EXPECT_EQ(*flushed.rbegin(), first);
  }
  std::atomic<int> calls{0};
  EXPECT_THROW((void)flush_each(fields, 3,
                                [&](FieldIndex& index) -> Result<void> {
                                  ++calls;
                                  if (position(index) == 1) throw std::bad_alloc();
                                  return {};
                                }),
               std::bad_alloc);
  // Field 1 throws and field 0 was taken before it, so at least two calls happened. How many more
  // ran depends on timing.
  EXPECT_GE(calls.load(), 2);
}

TEST(DocumentJson, RoundTripsSources) {
  // The members are listed out of name order on purpose; the expected text has them sorted.
  FieldValue::Object fields{
      {"t", FieldValue::text("a\"b")},
      {"i", FieldValue::integer(-3)},
      {"u", FieldValue::unsigned_big_int(18446744073709551615u)},
      {"f", FieldValue::float_value(0.1f)},
      {"n", FieldValue::double_value(NAN)},
      {"b", FieldValue::boolean(false)},
      {"a", FieldValue::array({FieldValue::integer(1), FieldValue::text("x")})},
      {"o", FieldValue::object({{"k", FieldValue::double_value(2.5)}})},
  };
  const std::string text = document_source_to_json(fields);
  EXPECT_EQ(text, R"({"a":[1,"x"],"b":false,"f":0.1,"i":-3,"n":null,"o":{"k":2.5},"t":"a\"b",)"
                  R"("u":18446744073709551615})");
  auto back = document_source_from_json(text);
  ASSERT_TRUE(back.has_value());
  // The JSON text does not keep the width of a number, so an Integer comes back as BigInt and a
  // Float as Double. The value u is 2^64 - 1, beyond the signed range, and stays unsigned.
  EXPECT_EQ(back->at("i"), FieldValue::big_int(-3));
  EXPECT_EQ(back->at("u"), FieldValue::unsigned_big_int(18446744073709551615u));
  EXPECT_EQ(back->at("f"), FieldValue::double_value(0.1));
  // The NaN was written as null, and reading drops null members, so n is gone rather than present
  // with some default.
  EXPECT_FALSE(back->contains("n"));
  EXPECT_EQ(back->at("o"), FieldValue::object({{"k", FieldValue::double_value(2.5)}}));
  EXPECT_FALSE(document_source_from_json("[1]").has_value());
  EXPECT_FALSE(document_source_from_json("{").has_value());
}

}  // namespace
}  // namespace vimo::engine
