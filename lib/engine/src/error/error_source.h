// ErrorSource: the interface every error of the engine offers to those who print chains.
//
// An error has a display text, a debug text and at most one cause, itself an ErrorSource
// owned by the error that exposes it (the pointer lives as long as that error); chains
// print with error_chain_to_string of lib/common/error_chain.h. IoError,
// the operating-system failure that the engine's IOError holds, lives here as well.
// All types are plain values that may move between threads.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

namespace vimo::engine {

class ErrorSource {
 public:
  virtual ~ErrorSource() = default;
  virtual std::string to_string() const = 0;
  virtual std::string debug_string() const = 0;
  // The error that caused this one; nullptr when there is none.
  virtual const ErrorSource* cause() const { return nullptr; }
};

// An operating-system I/O failure, or one of ours of the same nature (a custom message,
// for example "key is too huge").
class IoError : public ErrorSource {
 public:
  IoError() = default;
  // A failure reported by the system through errno.
  static IoError from_errno(int error_number);
  static IoError last() { return from_errno(errno); }
  // A failure of ours, with its own message and, optionally, the errno it resembles.
  static IoError custom(std::string message, std::error_code code = {});

  const std::error_code& code() const { return code_; }
  bool is_custom() const { return custom_; }

  // The system's text with its number ("No such file or directory (os error 2)"), or the
  // custom message.
  std::string to_string() const override;
  std::string debug_string() const override;

  friend bool operator==(const IoError& a, const IoError& b) {
    return a.code_ == b.code_ && a.message_ == b.message_ && a.custom_ == b.custom_;
  }

 private:
  std::error_code code_;
  std::string message_;
  bool custom_ = false;
};

// Holds a value of a foreign error type (one with `to_string()`) as an ErrorSource, so it
// can be exposed as a cause.
template <class T>
class ForeignError : public ErrorSource {
 public:
  ForeignError(T value) : value_(std::move(value)) {}  // NOLINT: implicit

  const T& value() const { return value_; }
  std::string to_string() const override { return value_.to_string(); }
  std::string debug_string() const override { return value_.to_string(); }

 private:
  T value_;
};

}  // namespace vimo::engine
