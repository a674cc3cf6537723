/*
 * Runs a DocumentWriter against a store held in a MemFileSystem and checks both the ids it returns
 * and what the store then contains. The fixture builds schema, store, field indexes and writer
 * anew for each test, in that order, as each step uses the one before. The tests create documents
 * through the writer, then read id_to_key, key_to_id, doc_store and the log directly. One test
 * drops writer and store and builds them again over the same file system, which carries the data
 * across.
 */
#include "lib/engine/src/writer/document_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/engine/src/kvstore/mem_file_system.h"
#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::testing::HasSubstr;
using ::vimo::testing::IsErrorWithText;
using ::vimo::testing::IsOk;
using ::vimo::testing::IsOkAndHolds;

class WriterTest : public ::testing::Test {
 protected:
  // A failed ASSERT ends SetUp, and GoogleTest then skips the test body, so no test runs with a
  // null store_ or writer_.
  void SetUp() override {
    Schema schema;
    ASSERT_TRUE(schema.add_property("t", PropertyBuilder(FieldType::Text, true, true).build()));
    // The Boolean field gives the tests a value to be refused: a text such as "maybe" does not
    // parse as one.
    ASSERT_TRUE(schema.add_property("b", PropertyBuilder(FieldType::Boolean, true, true).build()));
    schema.freeze();
    auto store = DiskStore::create("/idx", fs_);
    ASSERT_THAT(store, IsOk());
    store_ = std::move(*store);
    context_ =
        std::make_shared<EngineContext>(EngineContext{std::move(schema), AnalyzerRegistry()});
    // The local schema was moved into the context above, so it has to be read from there.
    ASSERT_THAT(store_->open_field_indexes(context_->schema), IsOk());
    writer_ = std::make_unique<DocumentWriter>(context_, store_);
  }

  static IndexDocument doc(std::optional<std::uint32_t> id, std::optional<std::string> key) {
    IndexDocument d;
    d.id = id;
    d.key = std::move(key);
    d.fields["t"] = FieldValue::text("hello");
    return d;
  }
  // An absent id and a failed read both come back as nullopt; an id whose document has no key
  // gives an empty string instead.
  std::optional<std::string> id_to_key(std::uint32_t id) {
    return store_->id_to_key().get(u32_key_bytes(id)).value_or(std::nullopt);
  }
  std::optional<std::string> key_to_id(std::string_view key) {
    return store_->key_to_id().get(key).value_or(std::nullopt);
  }

  // Declared first, so it is destroyed last, after the store and the writer built on it.
  MemFileSystem fs_;
  std::shared_ptr<DiskStore> store_;
  std::shared_ptr<EngineContext> context_;
  std::unique_ptr<DocumentWriter> writer_;
};

TEST_F(WriterTest, SettlesIdentities) {
  EXPECT_THAT(writer_->create(doc(std::nullopt, "alpha")), IsOkAndHolds(0u));
  EXPECT_THAT(writer_->create(doc(std::nullopt, "beta")), IsOkAndHolds(1u));
  EXPECT_EQ(id_to_key(0), "alpha");
  EXPECT_EQ(id_to_key(1), "beta");
  EXPECT_EQ(key_to_id("beta"), u32_key_bytes(1));
  // An explicit id leaves a gap that later documents without an id fill.
  EXPECT_THAT(writer_->create(doc(5, std::nullopt)), IsOkAndHolds(5u));
  EXPECT_THAT(writer_->create(doc(std::nullopt, std::nullopt)), IsOkAndHolds(2u));
  EXPECT_EQ(id_to_key(2), "");
  EXPECT_EQ(id_to_key(5), "");
  // Four documents exist by now, but only alpha and beta have keys; a document without one adds
  // nothing here.
  EXPECT_EQ(store_->key_to_id().key_count(), 2u);
  EXPECT_TRUE(store_->doc_store().get(u32_key_bytes(5)).value().has_value());
}

// Creations without an id step on from the last one handed out: ids taken meanwhile, by an
// explicit id (in a batch too) or by a put to the store from elsewhere, are skipped.
TEST_F(WriterTest, NewIdsSkipIdsTakenMeanwhile) {
  EXPECT_THAT(writer_->create(doc(std::nullopt, std::nullopt)), IsOkAndHolds(0u));
  EXPECT_THAT(writer_->create(doc(2, std::nullopt)), IsOkAndHolds(2u));
  EXPECT_THAT(writer_->create(doc(std::nullopt, std::nullopt)), IsOkAndHolds(1u));
  EXPECT_THAT(writer_->create(doc(std::nullopt, std::nullopt)), IsOkAndHolds(3u));
  // This put goes around the writer, so what the writer remembers about free ids holds only while
  // id_to_key's write count has not moved. Id 4 must be skipped and 5 handed out.
  ASSERT_THAT(store_->id_to_key().put(u32_key_bytes(4), ""), IsOk());
  EXPECT_THAT(writer_->create(doc(std::nullopt, std::nullopt)), IsOkAndHolds(5u));
  const IndexDocument batch[] = {doc(std::nullopt, std::nullopt), doc(7, std::nullopt),
                                 doc(std::nullopt, std::nullopt), doc(std::nullopt, std::nullopt)};
  std::vector<std::uint32_t> ids;
  for (auto& id : writer_->create_batch(batch)) ids.push_back(id.value());
  // The first document takes 6 and the second asks for 7, so the third has to step over an id
  // taken within its own batch and gets 8.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{6, 7, 8, 9}));
}

// Also after a reopen, when the ids and keys are those the stores replayed from their files.
TEST_F(WriterTest, RefusesClashesWithoutWriting) {
  ASSERT_THAT(writer_->create(doc(7, "alpha")), IsOk());
  // Entry counts of the three stores: a refused creation that left an id, a key or a source behind
  // would change one of them.
  const auto sizes = [&] {
    return std::tuple(store_->id_to_key().key_count(), store_->key_to_id().key_count(),
                      store_->doc_store().key_count());
  };
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "as written");
    if (reopened) {
      ASSERT_THAT(store_->flush_field_indexes(), IsOk());
      // The writer shares ownership of the store, so both pointers must be reset before the same
      // path is opened again; resetting store_ alone would keep the old store alive.
      writer_.reset();
      store_.reset();
      auto store = DiskStore::create("/idx", fs_);
      ASSERT_THAT(store, IsOk());
      store_ = std::move(*store);
      ASSERT_THAT(store_->open_field_indexes(context_->schema), IsOk());
      writer_ = std::make_unique<DocumentWriter>(context_, store_);
    }
    // Taken after the reopen, so that the comparison below covers the refused creations alone.
    const auto before = sizes();
    EXPECT_THAT(writer_->create(doc(std::nullopt, "alpha")),
                IsErrorWithText(HasSubstr("Key [alpha]")));
    EXPECT_THAT(writer_->create(doc(8, "alpha")), IsErrorWithText(HasSubstr("Key [alpha]")));
    // Both the id and the key clash here, and the error names the id.
    EXPECT_THAT(writer_->create(doc(7, "alpha")), IsErrorWithText(HasSubstr("ID [7]")));
    EXPECT_THAT(writer_->create(doc(7, std::nullopt)), IsErrorWithText(HasSubstr("ID [7]")));
    // 4294967295 is never a document id.
    EXPECT_THAT(writer_->create(doc(4294967295u, std::nullopt)),
                IsErrorWithText(HasSubstr("out of range")));
    EXPECT_EQ(sizes(), before);
  }
}

TEST_F(WriterTest, WritesValuesAndKeepsNothingOnAFieldFailure) {
  IndexDocument d;
  d.key = "k";
  d.fields["t"] = FieldValue::array({FieldValue::text("one"), FieldValue::text("two")});
  // The schema has no such field, yet the creation succeeds and the value is kept in the stored
  // source.
  d.fields["unknown"] = FieldValue::integer(3);
  ASSERT_THAT(writer_->create(d), IsOkAndHolds(0u));
  EXPECT_EQ(store_->doc_store().get(u32_key_bytes(0)).value(),
            R"({"t":["one","two"],"unknown":3})");

  IndexDocument bad;
  bad.fields["b"] = FieldValue::text("maybe");
  bad.key = "k2";
  EXPECT_THAT(writer_->create(bad), IsErrorWithText(HasSubstr("failed to parse value [maybe]")));
  // Id 0 is taken, so the refused document would have been given 1; none of the stores may hold a
  // trace of it.
  EXPECT_FALSE(store_->doc_store().get(u32_key_bytes(1)).value().has_value());
  EXPECT_FALSE(store_->id_to_key().get(u32_key_bytes(1)).value().has_value());
  EXPECT_FALSE(store_->key_to_id().get("k2").value().has_value());
  EXPECT_EQ(store_->log().read_records().value().size(), 1u);  // only the first document's
  // The refused document's id is free again for the next one.
  EXPECT_THAT(writer_->create(doc(std::nullopt, "k3")), IsOkAndHolds(1u));
}

}  // namespace
}  // namespace vimo::engine
