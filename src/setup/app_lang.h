// The interface language: the page runs in English or Chinese and the core needs to
// know which, to tell every server in the `X-APP-LANG` header and to show application
// names. The page sets it (`backend_setup`, `update_app_lang`); the core never picks it.
//
// `AppLang` holds the current language, empty until the first set-up has recorded it and
// never cleared afterwards. One lives in the core's services (CoreServices::app_lang). Any
// thread may read or set it; a change replaces the value atomically, and a reader that
// read before the change keeps the old value.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vimo::setup {

enum class Lang : uint8_t { en = 1, zh = 2 };

// "en" or "zh", exactly; anything else gives "Invalid language: " and the text.
std::expected<Lang, std::string> parse_lang(std::string_view text);

// The value sent in `X-APP-LANG`: "en_US" or "zh_CN".
std::string_view lang_header_value(Lang lang);

class AppLang {
 public:
  // Parses and stores `text`, replacing any earlier language. An invalid text changes
  // nothing and returns the parse error.
  std::expected<void, std::string> set_app_lang(std::string_view text);
  void set(Lang lang) { value_.store(static_cast<uint8_t>(lang), std::memory_order_release); }

  // Empty before the first set-up has set it; callers that need a language before then
  // have been called too early.
  std::optional<Lang> get_app_lang() const;

 private:
  // 0 while unset, else a Lang.
  std::atomic<uint8_t> value_{0};
};

}  // namespace vimo::setup
