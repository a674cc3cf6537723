/*
 * Splits key-file text into groups of raw values and decodes such values on request. Parsing does
 * no unescaping: a caller fetches a raw value with get and passes it to the helper that fits its
 * kind. One map serves the lookups while a separate list keeps the group names in file order, and
 * parse fills both together.
 */
#include "src/os/key_file/key_file.h"

namespace vimo::os {
namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Dropping the carriage return makes files with CRLF line ends give the same values.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

KeyFile KeyFile::parse(std::string_view text) {
  KeyFile file;
  std::map<std::string, std::string, std::less<>>* current = nullptr;
  bool current_is_repeat = false;
  // A UTF-8 byte-order mark is no part of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      // A header without "]" or with an empty name, "[]", closes the current group, so the keys
      // below it are not added to the group before.
      if (close == std::string_view::npos || close == 1) {
        current = nullptr;
        continue;
      }
      std::string name(line.substr(1, close - 1));
      auto [it, inserted] = file.groups_.try_emplace(name);
      if (inserted) file.order_.push_back(name);
      current = &it->second;
      // A repeated group is skipped whole, even for keys its first appearance lacks.
      current_is_repeat = !inserted;
      continue;
    }
    if (current == nullptr || current_is_repeat) continue;
    // Only the first "=" separates, so "Exec=a=b" has the value "a=b".
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_blanks(line.substr(0, eq));
    if (key.empty()) continue;
    current->try_emplace(std::string(key), std::string(trim_blanks(line.substr(eq + 1))));
  }
  return file;
}

// The pointer leads into this KeyFile and must not outlive it. A key with an empty value gives an
// empty string, not null.
const std::string* KeyFile::get(std::string_view group, std::string_view key) const {
  auto g = groups_.find(group);
  if (g == groups_.end()) return nullptr;
  auto k = g->second.find(key);
  return k == g->second.end() ? nullptr : &k->second;
}

bool KeyFile::has_group(std::string_view group) const { return groups_.contains(group); }

std::vector<std::string_view> KeyFile::keys(std::string_view group) const {
  std::vector<std::string_view> keys;
  if (auto g = groups_.find(group); g != groups_.end()) {
    for (const auto& [key, value] : g->second) keys.push_back(key);
  }
  return keys;
}

std::string unescape_key_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // A backslash at the very end has nothing to escape and is kept.
    if (c != '\\' || i + 1 == raw.size()) {
      out += c;
      continue;
    }
    char next = raw[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        out += '\\';
        out += next;
    }
  }
  return out;
}

std::vector<std::string> split_key_list(std::string_view raw, bool comma) {
  std::vector<std::string> items;
  std::string item;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size() && (raw[i + 1] == ';' || (comma && raw[i + 1] == ','))) {
      item += raw[++i];
    } else if (c == ';' || (comma && c == ',')) {
      items.push_back(unescape_key_value(item));
      item.clear();
    } else {
      item += c;
      // Other escapes are copied as a pair and decoded when the item is complete. Thus in "a\\;b"
      // the second backslash is already used up and the semicolon separates, giving "a\" and "b".
      if (c == '\\' && i + 1 < raw.size()) item += raw[++i];
    }
  }
  // Empty items elsewhere are kept: "a;;b" gives three.
  if (!item.empty()) items.push_back(unescape_key_value(item));
  return items;
}

bool key_is_true(const std::string* raw) {
  return raw != nullptr && (*raw == "true" || *raw == "1");
}

}  // namespace vimo::os
