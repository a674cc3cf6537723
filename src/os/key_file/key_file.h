// Reading the "key file" text format of desktop entries and icon-theme index files:
// `[Group]` headers, `Key=Value` and `Key[locale]=Value` lines, `#` comments. Values keep
// their bytes as written (a file in another encoding is not rejected here: callers decide
// what to do with text that is not UTF-8). A KeyFile is a plain value; const methods may
// be called from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::os {

class KeyFile {
 public:
  // Parses `text`. Lines that are neither a header, a comment nor `key=value` are
  // skipped, as are keys before the first header. When a group or a key repeats, the first
  // one counts.
  static KeyFile parse(std::string_view text);

  // The raw value of `key` (which may carry a `[locale]` suffix) in `group`, or null.
  const std::string* get(std::string_view group, std::string_view key) const;

  bool has_group(std::string_view group) const;

  // The keys of `group` (with their locale suffixes), sorted; empty for a missing group.
  std::vector<std::string_view> keys(std::string_view group) const;

  // The groups in the order of the file.
  const std::vector<std::string>& groups() const { return order_; }

 private:
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> groups_;
  std::vector<std::string> order_;
};

// A string value with its escapes (\s \n \t \r \\) replaced; an unknown escape keeps
// both characters.
std::string unescape_key_value(std::string_view raw);

// The items of a `;`-separated list value (`\;` stands for a semicolon inside an item),
// each unescaped; an empty trailing item is dropped. Commas separate too when
// `comma` is set (as in icon-theme files).
std::vector<std::string> split_key_list(std::string_view raw, bool comma = false);

// Reads the boolean forms "true" and "false" ("1" and "0" from older files too).
bool key_is_true(const std::string* raw);

}  // namespace vimo::os
