// The smaller error types that the engine's Error holds: the document writer's
// WriterError (with DocumentIdentifier and StorageError), the search request's
// SearchRequestError, the BKD storage error, the LZ4 decoding error, and the JSON and
// binary-codec failures that come from outside the engine.
//
// Plain values: copyable, comparable where useful, movable between threads. Each offers
// the display and debug texts that the engine's Error builds on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "lib/common/variant_error.h"
#include "lib/engine/src/document/field_type.h"
#include "lib/engine/src/document/field_value.h"
#include "lib/engine/src/error/error_source.h"

namespace vimo::engine {

// Which document a writer error is about.
struct DocumentIdentifier {
  std::variant<std::uint32_t, std::string> value;

  static DocumentIdentifier id(std::uint32_t id) { return {id}; }
  static DocumentIdentifier key(std::string key) { return {std::move(key)}; }

  // "ID [7]" or "Key [notepad]".
  std::string to_string() const;
  // Id(7) or Key("notepad").
  std::string debug_string() const;
  friend bool operator==(const DocumentIdentifier&, const DocumentIdentifier&) = default;
};

// A failure of the write-ahead storage; shown only in debug form.
struct StorageError {
  struct OutOfRange {};
  struct WriteError {
    IoError cause;
  };
  struct ReadError {
    IoError cause;
  };
  struct CannotGetOffset {
    IoError cause;
  };
  struct Other {};
  std::variant<OutOfRange, WriteError, ReadError, CannotGetOffset, Other> value;

  std::string debug_string() const;
};

// The records of a WriterError (declared apart so that the error can hold them).
struct WriterErrorCases {
  struct Error {
    std::string message;
  };
  struct Invalid {};
  struct WALWriteError {
    StorageError error;
  };
  struct DocumentAlreadyExits {  // the system's own spelling
    DocumentIdentifier doc;
  };
  struct DocumentNotFound {
    DocumentIdentifier doc;
  };
  struct ReplaceOperationMissingDocumentID {};
  struct DocumentParsingError {
    FieldType field_type;
    FieldValue field_value;
  };
  struct IndexFull {};
  using Value = std::variant<Error, Invalid, WALWriteError, DocumentAlreadyExits, DocumentNotFound,
                             ReplaceOperationMissingDocumentID, DocumentParsingError, IndexFull>;
};

class WriterError : public ErrorSource,
                    public WriterErrorCases,
                    public VariantError<WriterErrorCases::Value> {
 public:
  using VariantError::VariantError;

  std::string to_string() const override;
  std::string debug_string() const override;
};

// The records of a SearchRequestError.
struct SearchRequestErrorCases {
  struct InvalidRequest {};
  struct SyntaxError {
    std::string message;
  };
  // The search ran out of its time (search/query/search_budget.h) and was stopped.
  struct BudgetExceeded {
    std::uint64_t elapsed_ms = 0;
  };
  using Value = std::variant<InvalidRequest, SyntaxError, BudgetExceeded>;
};

class SearchRequestError : public ErrorSource,
                           public SearchRequestErrorCases,
                           public VariantError<SearchRequestErrorCases::Value> {
 public:
  using VariantError::VariantError;

  // "invalid search request" / "syntax error in query: <text>" / "search stopped after <n> ms:
  // the query needs more work than a search may take"
  std::string to_string() const override;
  std::string debug_string() const override;
};

// The BKD tree storage failure. Its display text does not include the held text.
class BkdStorageError : public ErrorSource {
 public:
  explicit BkdStorageError(std::string serialization) : serialization_(std::move(serialization)) {}
  static BkdStorageError Serialization(std::string text) {
    return BkdStorageError(std::move(text));
  }

  const std::string& serialization() const { return serialization_; }
  std::string to_string() const override { return "for serialization error of bkdtree storage"; }
  std::string debug_string() const override;

 private:
  std::string serialization_;
};

class Lz4DecodeError : public ErrorSource {
 public:
  enum class Kind : std::uint8_t { UnexpectedEnd, InvalidDeduplicationOffset };
  Lz4DecodeError(Kind kind) : kind_(kind) {}  // NOLINT: implicit

  Kind kind() const { return kind_; }
  std::string to_string() const override;
  std::string debug_string() const override;

 private:
  Kind kind_;
};

// A JSON reader's or writer's failure, as the JSON library reports it.
class JsonFailure : public ErrorSource {
 public:
  explicit JsonFailure(std::string message) : message_(std::move(message)) {}
  std::string to_string() const override { return message_; }
  std::string debug_string() const override;

 private:
  std::string message_;
};

// The compact binary decoder's failure.
class CodecFailure : public ErrorSource {
 public:
  explicit CodecFailure(std::string message) : message_(std::move(message)) {}
  std::string to_string() const override { return message_; }
  std::string debug_string() const override;

 private:
  std::string message_;
};

}  // namespace vimo::engine
