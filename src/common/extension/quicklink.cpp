#include "src/common/extension/quicklink.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "lib/common/strings.h"
#include "lib/json/format.h"
#include "src/common/extension/text.h"

namespace vimo::extension {
namespace {

std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                            (value.front() == '\'' && value.back() == '\''))) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The placeholder between a brace pair; `inner` is already trimmed.
std::expected<DynamicPlaceholder, std::string> parse_placeholder(std::string_view inner) {
  if (inner.find_first_of(":,") == std::string_view::npos) {
    return DynamicPlaceholder{std::string(inner), std::nullopt};
  }
  std::optional<std::string> name;
  std::optional<std::string> default_value;
  std::size_t start = 0;
  while (start <= inner.size()) {
    std::size_t comma = inner.find(',', start);
    std::size_t stop = comma == std::string_view::npos ? inner.size() : comma;
    std::string_view entry = trim_white_space(inner.substr(start, stop - start));
    start = stop + 1;
    std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim_white_space(entry.substr(0, colon));
    std::string_view value = unquote(trim_white_space(entry.substr(colon + 1)));
    if (key == "argument_name") {
      name = std::string(value);
    } else if (key == "default") {
      default_value = std::string(value);
    } else {
      return std::unexpected("Unknown key '" + std::string(key) + "' in placeholder");
    }
  }
  if (!name) return std::unexpected(std::string("Missing argument_name in placeholder"));
  return DynamicPlaceholder{std::move(*name), std::move(default_value)};
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "scheme:" with a scheme of two or more characters (one letter would be a drive letter).
bool starts_with_url_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i >= 2;
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// How the braces of `text` move the nesting depth: the lowest depth reached (0 or below)
// and the depth at its end, starting from 0.
struct BraceBalance {
  long lowest = 0;
  long end = 0;
};

BraceBalance brace_balance(std::string_view text) {
  BraceBalance b;
  for (char c : text) {
    if (c == '{') ++b.end;
    if (c == '}') b.lowest = std::min(b.lowest, --b.end);
  }
  return b;
}

// Writes `p` so that parse_placeholder reads it back as it is. The short form {name} holds
// only a name that the long form's separators and trimming leave alone. The long form
// quotes each value (the reader removes one pair of quotes after trimming), so names may
// hold colons, quotes and blanks at either end. The reader ends a placeholder at the brace
// that closes its first one, so values whose braces do not pair up are balanced by
// entries of bare braces before and after them, which the reader skips (no colon).
void append_placeholder(std::string& out, const DynamicPlaceholder& p) {
  const std::string_view name = p.argument_name;
  const BraceBalance name_balance = brace_balance(name);
  if (!p.default_value && name.find_first_of(":,") == std::string_view::npos &&
      trim_white_space(name) == name && name_balance.lowest == 0 && name_balance.end == 0) {
    out += '{';
    out += name;
    out += '}';
    return;
  }
  std::string values = "argument_name: \"" + p.argument_name + "\"";
  if (p.default_value) values += ", default: \"" + *p.default_value + "\"";
  const BraceBalance balance = brace_balance(values);
  const long opens = -balance.lowest;
  const long closes = opens + balance.end;
  out += '{';
  if (opens > 0) out += std::string(static_cast<std::size_t>(opens), '{') + ", ";
  out += values;
  if (closes > 0) out += ", " + std::string(static_cast<std::size_t>(closes), '}');
  out += '}';
}

}  // namespace

std::expected<QuicklinkLink, std::string> parse_quicklink_link(std::string_view text) {
  QuicklinkLink link;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) {
      link.components.emplace_back(StaticStr{std::string(text.substr(pos))});
      break;
    }
    if (open > pos)
      link.components.emplace_back(StaticStr{std::string(text.substr(pos, open - pos))});
    std::size_t depth = 1;
    std::size_t close = open + 1;
    for (; close < text.size(); ++close) {
      if (text[close] == '{') {
        ++depth;
      } else if (text[close] == '}' && --depth == 0) {
        break;
      }
    }
    if (close >= text.size()) {
      return std::unexpected("Unmatched opening brace at position " +
                             std::to_string(detail::count_chars(text.substr(0, open))));
    }
    auto placeholder = parse_placeholder(trim_white_space(text.substr(open + 1, close - open - 1)));
    if (!placeholder) return std::unexpected(std::move(placeholder).error());
    link.components.emplace_back(std::move(*placeholder));
    pos = close + 1;
  }
  return link;
}

std::string format_quicklink_link(const QuicklinkLink& link) {
  std::string out;
  for (const QuicklinkLinkComponent& c : link.components) {
    if (const auto* s = std::get_if<StaticStr>(&c)) {
      out += s->text;
      continue;
    }
    append_placeholder(out, std::get<DynamicPlaceholder>(c));
  }
  return out;
}

json::Object quicklink_link_arguments(const QuicklinkLink& link) {
  json::Object out;
  for (const QuicklinkLinkComponent& c : link.components) {
    if (const auto* p = std::get_if<DynamicPlaceholder>(&c)) {
      out.insert_or_assign(p->argument_name,
                           p->default_value ? json::Value(*p->default_value) : json::Value());
    }
  }
  return out;
}

std::expected<std::string, std::string> fill_quicklink_link(const QuicklinkLink& link,
                                                            const json::Object* args) {
  std::string prefix;
  for (const QuicklinkLinkComponent& c : link.components) {
    const auto* s = std::get_if<StaticStr>(&c);
    if (s == nullptr) break;
    prefix += s->text;
  }
  const bool encode = starts_with_url_scheme(prefix);
  std::string out;
  for (const QuicklinkLinkComponent& c : link.components) {
    if (const auto* s = std::get_if<StaticStr>(&c)) {
      out += s->text;
      continue;
    }
    const auto& p = std::get<DynamicPlaceholder>(c);
    std::string_view value;
    const json::Value* given =
        args != nullptr && !args->empty() ? args->find(p.argument_name) : nullptr;
    if (given != nullptr) {
      const std::string* text = given->if_string();
      if (text == nullptr) {
        return std::unexpected(std::string("quicklink should provide string arguments"));
      }
      value = *text;
    } else if (p.default_value) {
      value = *p.default_value;
    }
    if (encode) {
      append_percent_encoded(out, value);
    } else {
      out += value;
    }
  }
  return out;
}

std::string debug_string(const CommandAction& action) {
  std::string out = "CommandAction { exec: " + json::debug_quoted(action.exec) + ", args: ";
  if (!action.args) {
    out += "None";
  } else {
    out += '[';
    for (std::size_t i = 0; i < action.args->size(); ++i) {
      if (i > 0) out += ", ";
      out += json::debug_quoted((*action.args)[i]);
    }
    out += ']';
  }
  out += " }";
  return out;
}

}  // namespace vimo::extension
