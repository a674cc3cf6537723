/*
 * Converts language codes to and from an enum and keeps the current one in an atomic byte, parsing
 * before storing so that a bad code leaves it unchanged.
 */
#include "src/setup/app_lang.h"

namespace vimo::setup {

std::expected<Lang, std::string> parse_lang(std::string_view text) {
  if (text == "en") return Lang::en;
  if (text == "zh") return Lang::zh;
  return std::unexpected("Invalid language: " + std::string(text));
}

std::string_view lang_header_value(Lang lang) { return lang == Lang::zh ? "zh_CN" : "en_US"; }

std::expected<void, std::string> AppLang::set_app_lang(std::string_view text) {
  std::expected<Lang, std::string> lang = parse_lang(text);
  if (!lang) return std::unexpected(std::move(lang.error()));
  set(*lang);
  return {};
}

std::optional<Lang> AppLang::get_app_lang() const {
  uint8_t value = value_.load(std::memory_order_acquire);
  // Zero is no enumerator of `Lang`, so it must be caught before the cast.
  if (value == 0) return std::nullopt;
  return static_cast<Lang>(value);
}

}  // namespace vimo::setup
