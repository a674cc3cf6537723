/*
 * Renders the display and debug texts of the error types nested in the engine's Error. The larger
 * types dispatch on the variant they hold, and the texts build on one another: a WriterError
 * embeds the text of its DocumentIdentifier or StorageError, which in turn embeds that of an
 * IoError. Debug texts pass held strings through debug_quote, whereas display texts insert them as
 * they are. The functions only read their object and keep no shared state.
 */
#include "lib/engine/src/error/nested_errors.h"

#include <fmt/format.h>

#include "lib/common/overloaded.h"
#include "lib/engine/src/document/debug_text.h"

namespace vimo::engine {

std::string DocumentIdentifier::to_string() const {
  // The result is a fragment that WriterError::to_string completes: id 5 gives "ID [5]" here and
  // "Document ID [5] already exists" there.
  return std::visit(Overloaded{
                        [](std::uint32_t id) { return fmt::format("ID [{}]", id); },
                        [](const std::string& key) { return fmt::format("Key [{}]", key); },
                    },
                    value);
}

std::string DocumentIdentifier::debug_string() const {
  return std::visit(Overloaded{
                        [](std::uint32_t id) { return fmt::format("Id({})", id); },
                        [](const std::string& key) { return "Key(" + debug_quote(key) + ")"; },
                    },
                    value);
}

std::string StorageError::debug_string() const {
  // std::visit needs the same return type from every handler, so those returning a bare literal
  // declare std::string. There is no catch-all handler, so a new alternative fails to compile
  // until it gets a text.
  return std::visit(
      Overloaded{
          [](const OutOfRange&) -> std::string { return "OutOfRange"; },
          [](const WriteError& e) { return "WriteError(" + e.cause.debug_string() + ")"; },
          [](const ReadError& e) { return "ReadError(" + e.cause.debug_string() + ")"; },
          [](const CannotGetOffset& e) {
            return "CannotGetOffset(" + e.cause.debug_string() + ")";
          },
          [](const Other&) -> std::string { return "Other"; },
      },
      value);
}

std::string WriterError::to_string() const {
  // Error in the first handler is the record from WriterErrorCases, found through the base class,
  // and not the engine's Error.
  return std::visit(
      Overloaded{
          [](const Error& e) { return "error: " + e.message; },
          [](const Invalid&) -> std::string { return "invalid"; },
          [](const WALWriteError& e) { return "WAL write error: " + e.error.debug_string(); },
          [](const DocumentAlreadyExits& e) {
            return "Document " + e.doc.to_string() + " already exists";
          },
          [](const DocumentNotFound& e) { return "Document " + e.doc.to_string() + " not found"; },
          [](const ReplaceOperationMissingDocumentID&) -> std::string {
            return "The passed document does not have an ID, which is needed by the Replace "
                   "operation";
          },
          [](const DocumentParsingError& e) {
            // Type Integer with the text value abc gives "failed to parse value [abc] as type
            // [integer]"; the debug form below uses field_type_debug_name instead.
            return fmt::format("failed to parse value [{}] as type [{}]", e.field_value.to_string(),
                               field_type_name(e.field_type));
          },
          [](const IndexFull&) -> std::string {
            return "Index is full, can no longer accommodate new documents";
          },
      },
      value());
}

std::string WriterError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const Error& e) { return "Error(" + debug_quote(e.message) + ")"; },
          [](const Invalid&) -> std::string { return "Invalid"; },
          [](const WALWriteError& e) { return "WALWriteError(" + e.error.debug_string() + ")"; },
          [](const DocumentAlreadyExits& e) {
            return "DocumentAlreadyExits { doc: " + e.doc.debug_string() + " }";
          },
          [](const DocumentNotFound& e) {
            return "DocumentNotFound { doc: " + e.doc.debug_string() + " }";
          },
          [](const ReplaceOperationMissingDocumentID&) -> std::string {
            return "ReplaceOperationMissingDocumentID";
          },
          [](const DocumentParsingError& e) {
            // The doubled braces are fmt's escape for literal ones; the handlers that join strings
            // with + write them once.
            return fmt::format("DocumentParsingError {{ field_type: {}, field_value: {} }}",
                               field_type_debug_name(e.field_type), e.field_value.debug_string());
          },
          [](const IndexFull&) -> std::string { return "IndexFull"; },
      },
      value());
}

std::string SearchRequestError::to_string() const {
  // Unlike the visits above, this chain isn't checked for completeness by the compiler: a new
  // record without a branch of its own would print as an invalid request. The same holds for
  // debug_string.
  if (const auto* e = get_if<SyntaxError>()) return "syntax error in query: " + e->message;
  // An elapsed_ms of 1500 begins the text with "search stopped after 1500 ms".
  if (const auto* e = get_if<BudgetExceeded>()) {
    return "search stopped after " + std::to_string(e->elapsed_ms) +
           " ms: the query needs more work than a search may take";
  }
  // InvalidRequest carries no data and is what remains once the other two records are ruled out.
  return "invalid search request";
}

std::string SearchRequestError::debug_string() const {
  if (const auto* e = get_if<SyntaxError>()) return "SyntaxError(" + debug_quote(e->message) + ")";
  if (const auto* e = get_if<BudgetExceeded>()) {
    return "BudgetExceeded { elapsed_ms: " + std::to_string(e->elapsed_ms) + " }";
  }
  return "InvalidRequest";
}

std::string BkdStorageError::debug_string() const {
  return "Serialization(" + debug_quote(serialization_) + ")";
}

std::string Lz4DecodeError::to_string() const {
  // Every kind other than UnexpectedEnd gets the offset text, so a third kind would need a change
  // both here and in debug_string.
  return kind_ == Kind::UnexpectedEnd ? "Expected more bytes, but found none"
                                      : "The offset for a deduplication is out of bounds";
}

std::string Lz4DecodeError::debug_string() const {
  return kind_ == Kind::UnexpectedEnd ? "UnexpectedEnd" : "InvalidDeduplicationOffset";
}

// CodecFailure prints the same Error("...") form, so this text alone doesn't tell the two types
// apart.
std::string JsonFailure::debug_string() const { return "Error(" + debug_quote(message_) + ")"; }

std::string CodecFailure::debug_string() const { return "Error(" + debug_quote(message_) + ")"; }

}  // namespace vimo::engine
