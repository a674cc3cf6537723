// Errors of the term-dictionary transducer and of its Levenshtein automaton.
//
// `TransducerError` is what the builder and the reader return: either a `TransducerFault`
// (the image or the key sequence is wrong) or an `IoError` (the sink or the file failed).
// `LevenshteinBuildError` is returned when a fuzzy automaton would grow too large.
// All types are plain values: copyable, movable between threads, no shared state.
// `to_string()` gives the display text that logs and the engine's error show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "lib/common/variant_error.h"

namespace vimo::transducer {

// Why a byte string is not UTF-8: the length of its valid prefix and, for an invalid
// sequence, its length (absent when the input ends inside a sequence).
struct Utf8DecodeError {
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len;

  std::string to_string() const;
  friend bool operator==(const Utf8DecodeError&, const Utf8DecodeError&) = default;
};

// Checks `bytes` for UTF-8; nothing on success.
std::optional<Utf8DecodeError> check_utf8(std::string_view bytes);

// The records of a TransducerFault (declared apart so that the fault can hold them).
struct TransducerFaultCases {
  struct UnsupportedVersion {
    std::uint64_t expected = 0;
    std::uint64_t got = 0;
  };
  struct InvalidFormat {
    std::uint64_t size = 0;
  };
  struct ChecksumMismatch {
    std::uint32_t expected = 0;
    std::uint32_t got = 0;
  };
  struct ChecksumMissing {};
  struct DuplicateKey {
    std::string got;
  };
  struct OutOfOrderKey {
    std::string previous;
    std::string got;
  };
  struct WrongType {
    std::uint64_t expected = 0;
    std::uint64_t got = 0;
  };
  struct KeyNotUtf8 {
    Utf8DecodeError error;
  };
  using Detail = std::variant<UnsupportedVersion, InvalidFormat, ChecksumMismatch, ChecksumMissing,
                              DuplicateKey, OutOfOrderKey, WrongType, KeyNotUtf8>;
};

// A fault of the transducer itself. Keys are raw bytes held in std::string; texts show
// them as text when they are UTF-8, else as a bracketed list of decimal byte values.
class TransducerFault : public TransducerFaultCases,
                        public VariantError<TransducerFaultCases::Detail> {
 public:
  using VariantError::VariantError;

  std::string to_string() const;
};

// An operating-system failure met while writing or reading an image.
struct IoError {
  std::error_code code;  // empty for failures without an errno, such as a short write
  std::string message;   // the system's text, or ours ("failed to write whole buffer")

  std::string to_string() const { return message; }
};

// The builder's and reader's error: displayed "FST error" or "I/O error"; the held fault
// or I/O error is the cause and carries the detail.
class TransducerError {
 public:
  TransducerError(TransducerFault fault) : value_(std::move(fault)) {}  // NOLINT: implicit
  TransducerError(IoError io) : value_(std::move(io)) {}                // NOLINT: implicit

  bool is_fault() const { return std::holds_alternative<TransducerFault>(value_); }
  bool is_io() const { return std::holds_alternative<IoError>(value_); }
  // REQUIRES: is_fault() / is_io() respectively.
  const TransducerFault& fault() const { return std::get<TransducerFault>(value_); }
  const IoError& io() const { return std::get<IoError>(value_); }

  std::string to_string() const { return is_fault() ? "FST error" : "I/O error"; }
  // The held error's own text (the fault's or the I/O error's).
  std::string cause_text() const { return is_fault() ? fault().to_string() : io().to_string(); }

 private:
  std::variant<TransducerFault, IoError> value_;
};

template <class T>
using Result = std::expected<T, TransducerError>;

// Building a Levenshtein automaton would exceed its state limit.
class LevenshteinBuildError {
 public:
  struct TooManyStates {
    std::size_t limit = 0;
  };

  LevenshteinBuildError(TooManyStates v) : value_(v) {}  // NOLINT: implicit

  const TooManyStates& too_many_states() const { return value_; }
  std::size_t limit() const { return value_.limit; }

  // "Levenshtein automaton exceeds size limit of <limit> states"
  std::string to_string() const;

 private:
  TooManyStates value_;
};

// Shows key bytes as text when they are UTF-8, else as "[255, 0]".
std::string display_key(std::string_view bytes);

}  // namespace vimo::transducer
