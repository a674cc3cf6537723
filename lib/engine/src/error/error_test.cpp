/*
 * Pins down what callers can observe of an Error: its display and debug texts, its variant number,
 * its cause and the implicit conversions into it. The texts are compared literally, so a change of
 * wording in a nested error type shows up here too. Expected strings that depend on the operating
 * system or on the transducer library are taken from those at run time or checked by prefix only.
 */
#include "lib/engine/src/error/error.h"

#include <gtest/gtest.h>

#include "lib/common/error_chain.h"

#include <cerrno>

namespace vimo::engine {
namespace {

TEST(Error, DisplayTexts) {
  struct Case {
    Error error;
    std::string text;
  };
  // The entries reach Error by two routes: WriterError, SearchRequestError, IoError and
  // LevenshteinBuildError values use its converting constructors, while records such as
  // Error::InvalidValue go through the inherited variant constructors.
  const Case cases[] = {
      {Error::data_corrupted(), "Data has been corrupted, msg: None"},
      {Error::data_corrupted("bad \"x\""), R"(Data has been corrupted, msg: Some("bad \"x\""))"},
      {Error::SnapshotNotFound{{3, 0}}, "No such snapshot: KVStoreSnapshot { id: 3, version: 0 }"},
      {Error::UnknownAnalyzer{"title", "nosuch"},
       "analyzer [nosuch] configured for field [title] is unknown"},
      {WriterError(WriterError::DocumentAlreadyExits{DocumentIdentifier::id(5)}),
       "Storage related error occurred: Document ID [5] already exists"},
      {WriterError(WriterError::DocumentAlreadyExits{DocumentIdentifier::key("notepad")}),
       "Storage related error occurred: Document Key [notepad] already exists"},
      {WriterError(WriterError::DocumentParsingError{FieldType::Integer, FieldValue::text("abc")}),
       "Storage related error occurred: failed to parse value [abc] as type [integer]"},
      {WriterError(WriterError::IndexFull{}),
       "Storage related error occurred: Index is full, can no longer accommodate new documents"},
      {Error::BKDError{BkdStorageError::Serialization("anything")},
       "Errors occurs when perform bkd indexing: for serialization error of bkdtree storage"},
      {SearchRequestError(SearchRequestError::InvalidRequest{}),
       "Errors occurs when perform searching: invalid search request"},
      {SearchRequestError(SearchRequestError::SyntaxError{"eof"}),
       "Errors occurs when perform searching: syntax error in query: eof"},
      {Error::kv_store_data("invalid meta file, it should contain a header"),
       "The data stored in kvstore is corrupted: invalid meta file, it should contain a header"},
      {Error::InvalidValue{}, "Encountered a value that is invalid for the given type"},
      {Error::DecompressError{Lz4DecodeError::Kind::UnexpectedEnd},
       "lz4 decompression error: Expected more bytes, but found none"},
      {transducer::LevenshteinBuildError(transducer::LevenshteinBuildError::TooManyStates{10000}),
       "An error that occurred while building a Levenshtein automaton: " +
           transducer::LevenshteinBuildError(
               transducer::LevenshteinBuildError::TooManyStates{10000})
               .to_string()},
      {IoError::custom("key is too huge"), "I/O error: key is too huge"},
  };
  // EXPECT lets the loop go on after a mismatch, and the debug text tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text) << c.error.debug_string();
}

TEST(Error, VariantOrder) {
  // The number is the record's position in ErrorCases::Value, so inserting or moving a record
  // shifts those after it. The first (0), the tenth (9) and the last (16) are checked.
  EXPECT_EQ(Error(IoError::from_errno(EIO)).index(), 0u);
  EXPECT_EQ(Error(Error::InvalidValue{}).index(), 9u);
  // A null object is enough here, since only the variant number is read.
  EXPECT_EQ(Error::object(nullptr).index(), 16u);
  EXPECT_STREQ(error_variant_name(15), "UnknownAnalyzer");
}

TEST(Error, DebugTexts) {
  EXPECT_EQ(Error(WriterError(WriterError::DocumentAlreadyExits{DocumentIdentifier::id(7)}))
                .debug_string(),
            "StoreError(DocumentAlreadyExits { doc: Id(7) })");
  EXPECT_EQ(Error(Error::UnknownAnalyzer{"title", "nosuch"}).debug_string(),
            R"(UnknownAnalyzer { field: "title", analyzer_name: "nosuch" })");
  EXPECT_EQ(Error(Error::InvalidValue{}).debug_string(), "InvalidValue");
  EXPECT_EQ(Error::data_corrupted().debug_string(), "DataCorrupted(None)");
  EXPECT_EQ(Error(Error::BKDError{BkdStorageError::Serialization("x")}).debug_string(),
            R"(BKDError(Serialization("x")))");
  // StorageError has no display text, so even WriterError::to_string embeds its debug form: the
  // message appears as Custom { error: "boom" } and not as plain boom.
  StorageError storage{StorageError::ReadError{IoError::custom("boom")}};
  EXPECT_EQ(WriterError(WriterError::WALWriteError{storage}).to_string(),
            R"(WAL write error: ReadError(Custom { error: "boom" }))");
}

TEST(Error, CausesAndChains) {
  Error io = IoError::from_errno(ENOENT);
  // ASSERT ends the test here on a null cause, before the next line dereferences it.
  ASSERT_NE(io.cause(), nullptr);
  // The system's wording is read from the cause because strerror's text varies by platform and
  // locale; only the number 2 of ENOENT is written out.
  std::string os_text = io.cause()->to_string();
  EXPECT_NE(os_text.find("(os error 2)"), std::string::npos);
  // The operating-system text shows twice in a chain: once after the prefix, once as cause.
  EXPECT_EQ(error_chain_to_string(io),
            "'I/O error: " + os_text + "', caused by: ['" + os_text + "']");

  // The cause is the held WriterError, so its text comes without the "Storage related error
  // occurred: " prefix that the outer error adds.
  Error store = WriterError(WriterError::DocumentAlreadyExits{DocumentIdentifier::id(5)});
  ASSERT_NE(store.cause(), nullptr);
  EXPECT_EQ(store.cause()->to_string(), "Document ID [5] already exists");

  EXPECT_EQ(Error::data_corrupted().cause(), nullptr);
  EXPECT_EQ(Error(Error::UnknownAnalyzer{"a", "b"}).cause(), nullptr);
  // FstError holds its fault directly, not wrapped in a ForeignError, and is expected to expose no
  // cause.
  EXPECT_EQ(
      Error(transducer::TransducerFault(transducer::TransducerFault::ChecksumMissing{})).cause(),
      nullptr);

  // Object adds nothing: the shared object's text and cause are its own.
  auto shared = std::make_shared<const Error>(io);
  // The shared_ptr to Error converts to one to ErrorSource, so both pointers share the same error
  // object.
  Error object = Error::object(shared);
  EXPECT_EQ(object.to_string(), io.to_string());
  EXPECT_EQ(error_chain_to_string(object), error_chain_to_string(io));
  // Copying an Object error copies the pointer it holds, so the copy must print the same text.
  Error copy = object;
  EXPECT_EQ(copy.to_string(), io.to_string());
}

TEST(Error, Conversions) {
  Error fault = transducer::TransducerError(
      transducer::TransducerFault(transducer::TransducerFault::ChecksumMissing{}));
  EXPECT_TRUE(fault.is<Error::FstError>());
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the text is the library's own.
  EXPECT_EQ(
      fault.to_string().rfind("An error that occurred while using a finite state transducer: ", 0),
      0u);
  Error io = transducer::TransducerError(transducer::IoError{{}, "short write"});
  EXPECT_TRUE(io.is<Error::IOError>());
  // The text carries no "(os error n)" suffix, so the conversion has to produce a custom IoError
  // that keeps the message.
  EXPECT_EQ(io.to_string(), "I/O error: short write");

  // The byte 0xff can't occur anywhere in UTF-8, so the input fails after its valid first letter.
  auto not_utf8 = Error::check_utf8(std::string("a\xff", 2));
  ASSERT_TRUE(not_utf8);
  EXPECT_TRUE(not_utf8->is<Error::FromUtf8Error>());
  EXPECT_EQ(not_utf8->to_string().rfind("Error occurred when creating string from utf8 text: ", 0),
            0u);
  // An empty optional means valid text; the accented letter takes more than one byte, so this
  // covers more than ASCII.
  EXPECT_FALSE(Error::check_utf8("héllo"));
}

}  // namespace
}  // namespace vimo::engine
