/*
 * Builds the engine's error values and renders them as text. Constructors and factories wrap a
 * lower-level failure in the matching variant alternative. The two text functions then visit that
 * alternative, one for a readable message and one for a structured debug form that starts with the
 * alternative's name. Another visit exposes the wrapped error, so that callers can follow a chain
 * of causes.
 */
#include "lib/engine/src/error/error.h"

#include <fmt/format.h>

#include "lib/common/overloaded.h"
#include "lib/engine/src/document/debug_text.h"

namespace vimo::engine {
namespace {

// Indexed by the variant's alternative number, so the order must match Error::Value. The assertion
// below compares only the counts: swapping two alternatives would still compile and print wrong
// names.
constexpr const char* kVariantNames[] = {
    "IOError",         "FstError",         "LevenshteinError", "FstRegexError", "BinaryCodecError",
    "DecompressError", "KVStoreDataError", "FromUtf8Error",    "JsonError",     "InvalidValue",
    "StoreError",      "SearchError",      "SnapshotNotFound", "BKDError",      "DataCorrupted",
    "UnknownAnalyzer", "Object",
};
static_assert(std::size(kVariantNames) == std::variant_size_v<Error::Value>);

std::string bytes_debug(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    // The cast makes fmt print a number from 0 to 255, where a plain char would be printed as a
    // character. Bytes 0x61 and 0xFF give [97, 255], and empty input gives [].
    out += fmt::format("{}", static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

std::string utf8_error_debug(const transducer::Utf8DecodeError& e) {
  // Doubled braces are fmt's escape for literal ones. With valid_up_to 3 and error_len 1 the text
  // is Utf8Error { valid_up_to: 3, error_len: Some(1) }, and without a length the last part is
  // None.
  return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: {} }}", e.valid_up_to,
                     e.error_len ? fmt::format("Some({})", *e.error_len) : "None");
}

}  // namespace

const char* error_variant_name(std::size_t index) {
  // Any index past the table gives "?", including std::variant_npos from a variant without a
  // value. The returned pointer refers to static text and is never freed by the caller.
  return index < std::size(kVariantNames) ? kVariantNames[index] : "?";
}

Error::Error(IoError io) : VariantError(IOError{std::move(io)}) {}
Error::Error(WriterError writer) : VariantError(StoreError{std::move(writer)}) {}
Error::Error(SearchRequestError search) : VariantError(SearchError{std::move(search)}) {}
Error::Error(transducer::LevenshteinBuildError e) : VariantError(LevenshteinError{std::move(e)}) {}
Error::Error(transducer_regex::RegexAutomatonError e) : VariantError(FstRegexError{std::move(e)}) {}

// Splits one transducer error over two alternatives: a fault becomes FstError, and anything else
// is rebuilt as an IOError from its message and code, so it reads like other I/O failures. Both
// branches are wrapped in Error because the conditional operator needs a common type.
Error::Error(const transducer::TransducerError& e)
    : Error(e.is_fault() ? Error(FstError{e.fault()})
                         : Error(IOError{IoError::custom(e.io().message, e.io().code)})) {}

// The returned IoError converts through the constructor above, so the result holds the IOError
// alternative.
Error Error::io_errno(int error_number) { return IoError::from_errno(error_number); }

Error Error::data_corrupted(std::optional<std::string> message) {
  return DataCorrupted{std::move(message)};
}

Error Error::kv_store_data(std::string message) { return KVStoreDataError{std::move(message)}; }

Error Error::json(std::string message) { return JsonError{JsonFailure(std::move(message))}; }

Error Error::object(std::shared_ptr<const ErrorSource> object) { return Object{std::move(object)}; }

// Returns none when the bytes are valid UTF-8. Otherwise the error takes over the bytes along with
// the failure, whose offset refers to them.
std::optional<Error> Error::check_utf8(std::string bytes) {
  // The check has to read the bytes before they are moved into the error below.
  auto failure = transducer::check_utf8(bytes);
  if (!failure) return std::nullopt;
  return Error(FromUtf8Error{std::move(bytes), *failure});
}

std::string Error::to_string() const {
  // Except for Object, each alternative has its own handler and there is no catch-all, so a new
  // alternative does not compile until it gets a message here. Object adds no prefix: it passes on
  // the shared object's text, or an empty string when the pointer is null.
  return std::visit(
      Overloaded{
          [](const IOError& e) { return "I/O error: " + e.error.to_string(); },
          [](const FstError& e) {
            return "An error that occurred while using a finite state transducer: " +
                   e.fault.to_string();
          },
          [](const LevenshteinError& e) {
            return "An error that occurred while building a Levenshtein automaton: " +
                   e.error.to_string();
          },
          [](const FstRegexError& e) {
            return "An error that occurred while compiling a regular expression: " +
                   e.error.to_string();
          },
          [](const BinaryCodecError& e) {
            return "An error that can be produced during (de)serializing: " + e.error.to_string();
          },
          [](const DecompressError& e) {
            return "lz4 decompression error: " + e.error.to_string();
          },
          [](const KVStoreDataError& e) {
            return "The data stored in kvstore is corrupted: " + e.message;
          },
          [](const FromUtf8Error& e) {
            return "Error occurred when creating string from utf8 text: " + e.error.to_string();
          },
          [](const JsonError& e) {
            return "Errors that can occur when serializing or deserializing JSON data: " +
                   e.error.to_string();
          },
          [](const InvalidValue&) -> std::string {
            // std::visit needs one return type from all handlers, and a bare literal would be
            // deduced as const char*, hence the explicit std::string on this lambda.
            return "Encountered a value that is invalid for the given type";
          },
          [](const StoreError& e) {
            return "Storage related error occurred: " + e.error.to_string();
          },
          [](const SearchError& e) {
            return "Errors occurs when perform searching: " + e.error.to_string();
          },
          [](const SnapshotNotFound& e) {
            return "No such snapshot: " + e.snapshot.debug_string();
          },
          [](const BKDError& e) {
            return "Errors occurs when perform bkd indexing: " + e.error.to_string();
          },
          [](const DataCorrupted& e) {
            return "Data has been corrupted, msg: " + debug_optional_text(e.message);
          },
          [](const UnknownAnalyzer& e) {
            return fmt::format("analyzer [{}] configured for field [{}] is unknown",
                               e.analyzer_name, e.field);
          },
          [](const Object& e) { return e.object ? e.object->to_string() : std::string(); },
      },
      value());
}

std::string Error::debug_string() const {
  // Held as std::string so that the handlers can append to it with +. They capture it by
  // reference, which is fine because the visit ends before this function returns.
  std::string name = error_variant_name(index());
  // Payloads with a debug form of their own are asked for it, while the finite state, Levenshtein
  // and regex errors are shown as their quoted message. InvalidValue prints its bare name.
  return std::visit(
      Overloaded{
          [&](const IOError& e) { return name + "(" + e.error.debug_string() + ")"; },
          [&](const FstError& e) { return name + "(" + debug_quote(e.fault.to_string()) + ")"; },
          [&](const LevenshteinError& e) {
            return name + "(" + debug_quote(e.error.to_string()) + ")";
          },
          [&](const FstRegexError& e) {
            return name + "(" + debug_quote(e.error.to_string()) + ")";
          },
          [&](const BinaryCodecError& e) { return name + "(" + e.error.debug_string() + ")"; },
          [&](const DecompressError& e) { return name + "(" + e.error.debug_string() + ")"; },
          [&](const KVStoreDataError& e) { return name + "(" + debug_quote(e.message) + ")"; },
          [&](const FromUtf8Error& e) {
            // The name appears twice, once for the alternative and once for the payload. A single
            // byte 255 with valid_up_to 0 and error_len 1 gives FromUtf8Error(FromUtf8Error {
            // bytes: [255], error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }).
            return fmt::format("{}(FromUtf8Error {{ bytes: {}, error: {} }})", name,
                               bytes_debug(e.bytes), utf8_error_debug(e.error.value()));
          },
          [&](const JsonError& e) { return name + "(" + e.error.debug_string() + ")"; },
          [&](const InvalidValue&) { return name; },
          [&](const StoreError& e) { return name + "(" + e.error.debug_string() + ")"; },
          [&](const SearchError& e) { return name + "(" + e.error.debug_string() + ")"; },
          [&](const SnapshotNotFound& e) { return name + "(" + e.snapshot.debug_string() + ")"; },
          [&](const BKDError& e) { return name + "(" + e.error.debug_string() + ")"; },
          [&](const DataCorrupted& e) { return name + "(" + debug_optional_text(e.message) + ")"; },
          [&](const UnknownAnalyzer& e) {
            // Named fields go in braces here, field first, whereas the readable message puts the
            // analyzer first.
            return fmt::format("{} {{ field: {}, analyzer_name: {} }}", name, debug_quote(e.field),
                               debug_quote(e.analyzer_name));
          },
          [&](const Object& e) {
            // A null object leaves the parentheses empty, giving Object().
            return name + "(" + (e.object ? e.object->debug_string() : std::string()) + ")";
          },
      },
      value());
}

// The result is a borrowed pointer, for most alternatives to the error stored inside this one, so
// it must not be used after this Error is destroyed or assigned to. Alternatives without a handler
// of their own, such as FstError and DecompressError, fall to the generic lambda and give null. A
// new alternative would land there too without a compile error, unlike in the text functions.
const ErrorSource* Error::cause() const {
  return std::visit(Overloaded{
                        [](const IOError& e) -> const ErrorSource* { return &e.error; },
                        [](const LevenshteinError& e) -> const ErrorSource* { return &e.error; },
                        [](const FstRegexError& e) -> const ErrorSource* { return &e.error; },
                        [](const BinaryCodecError& e) -> const ErrorSource* { return &e.error; },
                        [](const FromUtf8Error& e) -> const ErrorSource* { return &e.error; },
                        [](const JsonError& e) -> const ErrorSource* { return &e.error; },
                        [](const StoreError& e) -> const ErrorSource* { return &e.error; },
                        [](const SearchError& e) -> const ErrorSource* { return &e.error; },
                        [](const BKDError& e) -> const ErrorSource* { return &e.error; },
                        // Object adds nothing of its own: the shared object's cause is its cause.
                        [](const Object& e) -> const ErrorSource* {
                          return e.object ? e.object->cause() : nullptr;
                        },
                        [](const auto&) -> const ErrorSource* { return nullptr; },
                    },
                    value());
}

}  // namespace vimo::engine
