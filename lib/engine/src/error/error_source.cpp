/*
 * Builds an IoError either from an errno value or from a caller's message, and renders both texts,
 * with custom_ deciding whether the error number is shown.
 */
#include "lib/engine/src/error/error_source.h"

#include <cstring>

#include <fmt/format.h>

#include "lib/engine/src/document/debug_text.h"

namespace vimo::engine {

IoError IoError::from_errno(int error_number) {
  IoError error;
  error.code_ = std::error_code(error_number, std::system_category());
  // Copied into message_ at once, because a later strerror call may overwrite the buffer it
  // returns.
  error.message_ = std::strerror(error_number);
  return error;
}

IoError IoError::custom(std::string message, std::error_code code) {
  IoError error;
  error.code_ = code;
  error.message_ = std::move(message);
  error.custom_ = true;
  return error;
}

std::string IoError::to_string() const {
  if (custom_) return message_;
  return fmt::format("{} (os error {})", message_, code_.value());
}

std::string IoError::debug_string() const {
  if (custom_) return fmt::format("Custom {{ error: {} }}", debug_quote(message_));
  return fmt::format("Os {{ code: {}, message: {} }}", code_.value(), debug_quote(message_));
}

}  // namespace vimo::engine
