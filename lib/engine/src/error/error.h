// Error: the one failure type of the search engine, and Result<T>.
//
// Every fallible engine operation returns its value or one Error. The seventeen variants
// keep their order (the order is the variant number wherever the type is tagged); each has
// a display text, a debug text and, for some, a cause (see ErrorSource). Schema failures
// are a separate type (SchemaError) and never become an Error. An Error owns what it holds
// and may move between threads; `Object` shares one error among several holders (a block
// load that fails for every waiting reader).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "lib/common/variant_error.h"
#include "lib/engine/src/error/error_source.h"
#include "lib/engine/src/error/nested_errors.h"
#include "lib/engine/src/kvstore/kv_store_snapshot.h"
#include "lib/transducer/error.h"
#include "lib/transducer_regex/error.h"

namespace vimo::engine {

// The records of an Error (declared apart so that the error can hold them).
struct ErrorCases {
  struct IOError {
    IoError error;
  };
  struct FstError {
    transducer::TransducerFault fault;
  };
  struct LevenshteinError {
    ForeignError<transducer::LevenshteinBuildError> error;
  };
  struct FstRegexError {
    ForeignError<transducer_regex::RegexAutomatonError> error;
  };
  struct BinaryCodecError {
    CodecFailure error;
  };
  struct DecompressError {
    Lz4DecodeError error;
  };
  struct KVStoreDataError {
    std::string message;
  };
  struct FromUtf8Error {
    std::string bytes;
    ForeignError<transducer::Utf8DecodeError> error;
  };
  struct JsonError {
    JsonFailure error;
  };
  struct InvalidValue {};
  struct StoreError {
    WriterError error;
  };
  struct SearchError {
    SearchRequestError error;
  };
  struct SnapshotNotFound {
    KVStoreSnapshot snapshot;
  };
  struct BKDError {
    BkdStorageError error;
  };
  struct DataCorrupted {
    std::optional<std::string> message;
  };
  struct UnknownAnalyzer {
    std::string field;
    std::string analyzer_name;
  };
  struct Object {
    std::shared_ptr<const ErrorSource> object;
  };
  using Value = std::variant<IOError, FstError, LevenshteinError, FstRegexError, BinaryCodecError,
                             DecompressError, KVStoreDataError, FromUtf8Error, JsonError,
                             InvalidValue, StoreError, SearchError, SnapshotNotFound, BKDError,
                             DataCorrupted, UnknownAnalyzer, Object>;
};

class Error : public ErrorSource, public ErrorCases, public VariantError<ErrorCases::Value> {
 public:
  // Any record converts: Error e = Error::InvalidValue{}. index() is the variant number,
  // 0 to 16.
  using VariantError::VariantError;

  // Conversions used throughout the engine (out of line: every engine file includes this
  // header, and each inline body would instantiate the variant's constructors there).
  Error(IoError io);                               // NOLINT: implicit
  Error(WriterError writer);                       // NOLINT: implicit
  Error(SearchRequestError search);                // NOLINT: implicit
  Error(transducer::LevenshteinBuildError e);      // NOLINT: implicit
  Error(transducer_regex::RegexAutomatonError e);  // NOLINT: implicit
  // A term-dictionary error: a fault becomes FstError, an I/O failure IOError.
  Error(const transducer::TransducerError& e);  // NOLINT: implicit

  // Shorthands.
  static Error io_errno(int error_number);
  static Error data_corrupted(std::optional<std::string> message = std::nullopt);
  static Error kv_store_data(std::string message);
  static Error json(std::string message);
  static Error object(std::shared_ptr<const ErrorSource> object);
  // Checks `bytes` for UTF-8 and gives FromUtf8Error when they are not; none when they are.
  static std::optional<Error> check_utf8(std::string bytes);

  std::string to_string() const override;
  std::string debug_string() const override;
  const ErrorSource* cause() const override;
};

template <class T>
using Result = std::expected<T, Error>;

// The debug name of a variant ("IOError", "UnknownAnalyzer").
const char* error_variant_name(std::size_t index);

}  // namespace vimo::engine
