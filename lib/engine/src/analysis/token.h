// Token: one piece of analysed text, with its byte offsets and its position.
//
// A token borrows its text from the analysed text until a filter rewrites it; from then on
// it owns its text. The borrowed text must outlive the token. Offsets and positions are
// set by the tokenizer only. A plain value, used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vimo::engine {

class Token {
 public:
  Token(std::string_view slice, std::uint32_t start_offset, std::uint32_t end_offset,
        std::uint32_t position)
      : slice_(slice), start_offset_(start_offset), end_offset_(end_offset), position_(position) {}

  std::string_view text() const { return owned_ ? std::string_view(*owned_) : slice_; }
  // True once a filter has rewritten the text.
  bool is_owned() const { return owned_.has_value(); }
  // REQUIRES: is_owned().
  std::string& owned_text() { return *owned_; }
  void set_text(std::string text) { owned_ = std::move(text); }

  std::uint32_t start_offset() const { return start_offset_; }
  std::uint32_t end_offset() const { return end_offset_; }
  std::uint32_t position() const { return position_; }

  friend bool operator==(const Token& a, const Token& b) {
    return a.text() == b.text() && a.start_offset_ == b.start_offset_ &&
           a.end_offset_ == b.end_offset_ && a.position_ == b.position_;
  }

 private:
  std::string_view slice_;
  std::optional<std::string> owned_;
  std::uint32_t start_offset_;
  std::uint32_t end_offset_;
  std::uint32_t position_;
};

}  // namespace vimo::engine
