/*
 * Turns pattern text into the expression tree that the compiler consumes. The text is checked as
 * UTF-8, decoded to code points and read left to right by a recursive descent parser with a single
 * cursor. A method that fails records the reason in one shared error slot and returns nothing, and
 * its callers must pass that up at once. Flags travel by value, so a change inside a group ends
 * with the group. Constructs that parse but cannot be run, such as anchors and raw bytes, become
 * marker nodes for the compiler to refuse. Nesting is counted to keep recursion bounded.
 */
#include "lib/transducer_regex/src/parse.h"

#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uset.h>

#include <string>
#include <utility>
#include <variant>

#include "lib/transducer/error.h"
#include "lib/transducer/src/automaton/levenshtein.h"
#include "lib/transducer/src/automaton/utf8_sequences.h"

namespace vimo::transducer_regex {

namespace {

// Each parse_expr call owns a copy. An inline "(?i)" changes that copy for the rest of the
// enclosing group, later branches included: in "a(?i)b|c" both b and c ignore case.
struct Flags {
  bool case_insensitive = false;
  bool multi_line = false;
  bool dot_all = false;
  bool swap_greed = false;
  bool unicode = true;
  bool verbose = false;
};

// ICU keeps its ranges inclusive, ascending and disjoint, and the result inherits that. An empty
// set gives no ranges, which is a class that matches nothing.
std::vector<ScalarRange> ranges_of(const icu::UnicodeSet& set) {
  std::vector<ScalarRange> out;
  for (int32_t i = 0; i < set.getRangeCount(); ++i) {
    out.push_back({static_cast<std::uint32_t>(set.getRangeStart(i)),
                   static_cast<std::uint32_t>(set.getRangeEnd(i))});
  }
  return out;
}

// Closing over case can also add strings, such as "ss" for sharp s. A class node holds single
// characters only, so the strings are dropped; left in, they would also count towards size() in
// literal().
void fold_case(icu::UnicodeSet& set) {
  set.closeOver(USET_CASE_INSENSITIVE);
  set.removeAllStrings();
}

// Encodes the characters in [from, to) as UTF-8. The end is clamped to the input, so callers may
// pass a position plus five without checking.
std::string encode(const std::vector<std::uint32_t>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < chars.size(); ++i) {
    std::uint8_t buf[4];
    const int n = transducer::encode_utf8(chars[i], buf);
    out.append(reinterpret_cast<const char*>(buf), n);
  }
  return out;
}

// Good for one parse: the cursor only has meaning for one pattern, and parse() moves the error
// out. After a failure nothing more may be parsed, since a second fail() would overwrite the first
// reason.
class Parser {
 public:
  explicit Parser(std::vector<std::uint32_t> chars) : p_(std::move(chars)) {}

  std::expected<NodePtr, RegexSyntaxError> parse() {
    // With in_group false a stray ')' is an error, so a successful return means the whole pattern
    // was read.
    auto node = parse_expr(Flags{}, 0, false);
    if (!node) return std::unexpected(std::move(error_));
    return std::move(*node);
  }

 private:
  using Parsed = std::optional<NodePtr>;  // nothing: error_ holds the reason

  // A bracket or escape item: one character, or a set of them.
  using ClassItem = std::variant<std::uint32_t, icu::UnicodeSet>;

  bool at_end() const { return pos_ >= p_.size(); }
  // Past the end this yields a value above 0x10FFFF, which equals no character. Callers can
  // therefore compare against a syntax character without testing at_end() first.
  std::uint32_t peek(std::size_t ahead = 0) const {
    return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : 0xFFFFFFFFu;
  }

  // Quotes up to five characters before `at` and five from it on: at 8 the excerpt is [3, 13).
  // Returning nullopt lets any method with an optional result write `return fail(...)`.
  std::nullopt_t fail(std::size_t at, std::string description) {
    const std::size_t from = at >= 5 ? at - 5 : 0;
    error_ = RegexSyntaxError{encode(p_, from, at + 5), at, std::move(description), false};
    return std::nullopt;
  }
  bool fail_bool(std::size_t at, std::string description) {
    fail(at, std::move(description));
    return false;
  }
  // Leaves the excerpt empty and sets the last field, unlike fail(), because this is a limit
  // reached and not a mistake at one place.
  std::nullopt_t too_deep() {
    error_ = RegexSyntaxError{
        "", pos_, "exceeds size limit for nesting of " + std::to_string(kNestLimit), true};
    return std::nullopt;
  }

  // Called only between items of an expression, so "a +" still repeats a, while blanks and '#'
  // inside a class or a counted repetition are not skipped. A comment stops at its newline, which
  // the next round takes as white space.
  void skip_verbose(const Flags& f) {
    if (!f.verbose) return;
    while (!at_end()) {
      const std::uint32_t c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '#') {
        while (!at_end() && peek() != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  static NodePtr make(Node::Kind k) { return std::make_unique<Node>(k); }

  // With case ignored, a character that has variants becomes a class: 'k' gives k, K and the
  // Kelvin sign. One without variants, such as '1', stays a literal.
  NodePtr literal(std::uint32_t c, const Flags& f) {
    if (f.case_insensitive) {
      icu::UnicodeSet set(static_cast<UChar32>(c), static_cast<UChar32>(c));
      fold_case(set);
      if (set.size() > 1) {
        auto node = make(Node::Kind::kClass);
        node->ranges = ranges_of(set);
        return node;
      }
    }
    auto node = make(Node::Kind::kLiteral);
    node->literal = c;
    return node;
  }

  // Folding must come before the complement. For "(?i)[^a]" the set grows to {a, A} and both are
  // then excluded; folding the complement of {a} instead would bring a back through A.
  NodePtr class_node(icu::UnicodeSet set, bool negated, const Flags& f) {
    if (f.case_insensitive) fold_case(set);
    if (negated) {
      // Without Unicode a negated class would stand for raw bytes, so it becomes the marker node
      // that the compiler refuses.
      if (!f.unicode) return make(Node::Kind::kBytes);
      set.complement();
      set.removeAllStrings();
    }
    auto node = make(Node::Kind::kClass);
    node->ranges = ranges_of(set);
    return node;
  }

  // Reads alternatives up to the end of the pattern or, inside a group, up to a ')' that is left
  // for parse_group to consume. Items gather in `items` until a '|' or the end closes the branch.
  Parsed parse_expr(Flags flags, int depth, bool in_group) {
    std::vector<NodePtr> branches;
    std::vector<NodePtr> items;
    std::vector<int> stacked;  // repetitions stacked on each item
    auto close_branch = [&] {
      // An empty pattern, "()" and the right side of "a|" all come here: an empty branch is valid
      // and matches the empty string.
      if (items.empty()) {
        branches.push_back(make(Node::Kind::kEmpty));
      } else if (items.size() == 1) {
        branches.push_back(std::move(items[0]));
      } else {
        auto concat = make(Node::Kind::kConcat);
        concat->children = std::move(items);
        branches.push_back(std::move(concat));
      }
      items.clear();
      stacked.clear();
    };
    for (;;) {
      skip_verbose(flags);
      if (at_end()) break;
      const std::size_t start = pos_;
      const std::uint32_t c = peek();
      if (c == '|') {
        ++pos_;
        close_branch();
        continue;
      }
      if (c == ')') {
        if (!in_group) return fail(pos_, "unopened group");
        break;
      }
      if (c == '*' || c == '+' || c == '?' || c == '{') {
        // The list is also empty at the start of a group or after '|', so "(*a)" and "a|*" fail
        // like a leading '*'.
        if (items.empty()) return fail(pos_, "repetition operator missing expression");
        auto rep = parse_repetition(flags);
        if (!rep) return std::nullopt;
        // "a***" wraps one repeat node in another without any recursion here, yet the tree grows a
        // level each time. Counting the stack on top of the group depth keeps a long run of
        // operators from building a tree too deep to walk recursively.
        if (depth + ++stacked.back() > kNestLimit) return too_deep();
        (*rep)->children.push_back(std::move(items.back()));
        items.back() = std::move(*rep);
        continue;
      }
      Parsed atom;
      if (c == '(') {
        // "(?i)" is handled here because it must alter this call's own flags and yields no item.
        // "(?i:a)" goes to parse_group, which alters a copy.
        if (peek(1) == '?' && is_flag_group()) {
          if (!parse_flags(flags, start)) return std::nullopt;
          continue;
        }
        // Checked before the call, so the limit also bounds the parser's own use of the call
        // stack.
        if (depth + 1 > kNestLimit) return too_deep();
        atom = parse_group(flags, depth + 1);
      } else if (c == '[') {
        if (depth + 1 > kNestLimit) return too_deep();
        ++pos_;
        auto set = parse_class_body(flags, depth + 1);
        if (!set) return std::nullopt;
        atom = class_node(std::move(set->first), set->second, flags);
      } else if (c == '.') {
        ++pos_;
        if (!flags.unicode) {
          atom = make(Node::Kind::kBytes);
        } else {
          icu::UnicodeSet set(0, 0x10FFFF);
          if (!flags.dot_all) set.remove('\n');
          auto node = make(Node::Kind::kClass);
          node->ranges = ranges_of(set);
          atom = std::move(node);
        }
      } else if (c == '^' || c == '$') {
        // Kept as a node instead of failing here. A syntax error further on is therefore reported
        // first, and the refusal comes from the compiler.
        ++pos_;
        atom = make(Node::Kind::kAssertion);
      } else if (c == '\\') {
        atom = parse_escape_atom(flags);
      } else {
        // Also takes ']' and '}' with nothing open, which stand for themselves.
        ++pos_;
        atom = literal(c, flags);
      }
      if (!atom) return std::nullopt;
      items.push_back(std::move(*atom));
      // Runs parallel to `items`: each new item starts with no repetitions on it.
      stacked.push_back(0);
    }
    close_branch();
    // A lone branch is returned as it is, so an alternation node has at least two children.
    if (branches.size() == 1) return std::move(branches[0]);
    auto alt = make(Node::Kind::kAlternate);
    alt->children = std::move(branches);
    return alt;
  }

  // Checking after each digit keeps v below 2^32, so the next multiplication cannot overflow 64
  // bits. 4294967295 is accepted and 4294967296 is not. No digits at all is also a failure.
  std::optional<std::uint32_t> parse_decimal() {
    std::uint64_t v = 0;
    const std::size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      v = v * 10 + (peek() - '0');
      if (v > 0xFFFFFFFFu) return std::nullopt;
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }

  // Expects the cursor on the operator and returns a repeat node without its child, which the
  // caller adds. Every error is placed at the operator, so "a{x}" fails at offset 1.
  Parsed parse_repetition(const Flags& flags) {
    auto rep = make(Node::Kind::kRepeat);
    const std::size_t start = pos_;
    const std::uint32_t c = p_[pos_++];
    if (c == '*') {
      rep->min = 0;
    } else if (c == '+') {
      rep->min = 1;
    } else if (c == '?') {
      rep->min = 0;
      rep->max = 1;
    } else {
      auto lo = parse_decimal();
      if (!lo) return fail(start, "repetition quantifier expects a valid decimal");
      rep->min = *lo;
      // "{2,}" leaves max unset, meaning no upper bound, and "{2}" sets both ends to 2. "{,5}" has
      // already failed, as the lower bound is required.
      if (peek() == ',') {
        ++pos_;
        if (peek() != '}') {
          auto hi = parse_decimal();
          if (!hi) return fail(start, "repetition quantifier expects a valid decimal");
          rep->max = *hi;
        }
      } else {
        rep->max = *lo;
      }
      if (peek() != '}') return fail(start, "unclosed counted repetition");
      ++pos_;
      if (rep->max && *rep->max < rep->min) {
        return fail(start, "invalid repetition count range, the start must be <= the end");
      }
    }
    bool lazy = false;
    if (peek() == '?') {
      ++pos_;
      lazy = true;
    }
    // Greedy when exactly neither or both of the '?' and the U flag are present: "a+" and
    // "(?U)a+?" are greedy, "a+?" and "(?U)a+" are lazy.
    rep->greedy = lazy == flags.swap_greed;
    return rep;
  }

  // Only looks ahead and moves nothing. "(?i:" and "(?z)" both answer false and are sorted out by
  // parse_group.
  bool is_flag_group() const {
    // "(?" followed by flag letters and ')' (not ':', which opens a scoped group).
    for (std::size_t i = pos_ + 2; i < p_.size(); ++i) {
      const std::uint32_t c = p_[i];
      if (c == ')') return true;
      if (c != '-' && c != 'i' && c != 'm' && c != 's' && c != 'U' && c != 'u' && c != 'x') {
        return false;
      }
    }
    return false;
  }

  // Reads flag letters up to ')' or ':' into `flags`; leaves pos_ after the ')' or ':'.
  bool parse_flags(Flags& flags, std::size_t start) {
    // Skips "(?", so the cursor must stand on the '(' when this is called.
    pos_ += 2;
    bool negate = false;
    bool any = false;
    for (;;) {
      if (at_end()) return fail_bool(start, "unclosed group");
      const std::uint32_t c = p_[pos_++];
      if (c == ')' || c == ':') {
        if (negate && !any) return fail_bool(pos_ - 1, "expected flag but got end");
        return true;
      }
      // Flags after the '-' are switched off: "(?i-sU)" sets i and clears s and U. Resetting `any`
      // makes "(?i-)" an error, since a '-' needs a flag after it.
      if (c == '-') {
        if (negate) return fail_bool(pos_ - 1, "duplicate flag negation");
        negate = true;
        any = false;
        continue;
      }
      any = true;
      const bool on = !negate;
      switch (c) {
        case 'i':
          flags.case_insensitive = on;
          break;
        case 'm':
          flags.multi_line = on;
          break;
        case 's':
          flags.dot_all = on;
          break;
        case 'U':
          flags.swap_greed = on;
          break;
        case 'u':
          flags.unicode = on;
          break;
        case 'x':
          flags.verbose = on;
          break;
        default:
          // Reached through scoped groups such as "(?z:a)"; for "(?z)" the letters were already
          // vetted by is_flag_group().
          return fail_bool(pos_ - 1, "unrecognized flag");
      }
    }
  }

  // Handles plain, "(?:", named and flag-scoped groups. A name is checked for its form and then
  // dropped, since the node has nothing but its child.
  Parsed parse_group(Flags flags, int depth) {
    const std::size_t open = pos_;
    ++pos_;
    if (peek() == '?') {
      if (peek(1) == ':') {
        pos_ += 2;
      } else if (peek(1) == 'P' || peek(1) == '<') {
        // Both "(?P<" and "(?<" leave the cursor on the '<'. A look-behind such as "(?<=a)" comes
        // this way too and fails for want of a name.
        pos_ += peek(1) == 'P' ? 2 : 1;
        if (p_[pos_ - 1] != '<' && peek() != '<') return fail(open, "unrecognized group syntax");
        if (peek() == '<') ++pos_;
        const std::size_t name_start = pos_;
        while (!at_end() &&
               (peek() == '_' || (peek() >= '0' && peek() <= '9') ||
                (peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z'))) {
          ++pos_;
        }
        if (pos_ == name_start || peek() != '>')
          return fail(name_start, "invalid capture group name");
        ++pos_;
      } else {
        // A scoped flag group: (?flags:...).
        std::size_t i = pos_ + 1;
        while (i < p_.size() && p_[i] != ':' && p_[i] != ')') ++i;
        // A look-ahead such as "(?=a)" has no ':' before its ')' and is refused here.
        if (i >= p_.size() || p_[i] != ':') return fail(open, "unrecognized group syntax");
        // Steps back from the '?' to the '(' that parse_flags expects. It writes into this call's
        // copy, so the flags end with the group.
        --pos_;
        if (!parse_flags(flags, open)) return std::nullopt;
      }
    }
    auto inner = parse_expr(flags, depth, true);
    if (!inner) return std::nullopt;
    // Reported at the opening parenthesis, not at the end of the pattern where the lack was
    // noticed.
    if (at_end() || peek() != ')') return fail(open, "unclosed group");
    ++pos_;
    auto group = make(Node::Kind::kGroup);
    group->children.push_back(std::move(*inner));
    return group;
  }

  // Reads a hex escape after "\x": two digits or {digits}.
  std::optional<std::uint32_t> parse_hex(std::size_t start) {
    auto digit = [](std::uint32_t c) -> int {
      if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
      if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
      return -1;
    };
    std::uint64_t v = 0;
    if (peek() == '{') {
      ++pos_;
      int n = 0;
      while (!at_end() && peek() != '}') {
        const int d = digit(peek());
        // At most eight digits, so v stays within 32 bits. "\x{20AC}" builds up 0x2, 0x20, 0x20A,
        // 0x20AC.
        if (d < 0 || ++n > 8) return fail(start, "invalid hexadecimal digit");
        v = v * 16 + static_cast<std::uint64_t>(d);
        ++pos_;
      }
      if (at_end() || n == 0) return fail(start, "unclosed hexadecimal literal");
      ++pos_;
    } else {
      for (int i = 0; i < 2; ++i) {
        const int d = at_end() ? -1 : digit(peek());
        if (d < 0) return fail(start, "invalid hexadecimal digit");
        v = v * 16 + static_cast<std::uint64_t>(d);
        ++pos_;
      }
    }
    // Surrogates are refused along with values above the Unicode range, because UTF-8 has no
    // encoding for them.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
      return fail(start, "hexadecimal literal is not a Unicode scalar value");
    }
    return static_cast<std::uint32_t>(v);
  }

  // The name is placed in an ICU set pattern, so ICU decides which properties exist and how they
  // are spelled. An unknown name comes back as a failed status.
  std::optional<icu::UnicodeSet> property_set(const std::string& name, bool negated,
                                              std::size_t start) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string pattern = std::string(negated ? "\\P{" : "\\p{") + name + "}";
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8(pattern), status);
    if (U_FAILURE(status)) return fail(start, "Unicode property not found");
    return set;
  }

  std::optional<icu::UnicodeSet> perl_class(std::uint32_t c, const Flags& f, std::size_t start) {
    // Setting bit 0x20 turns an ASCII capital into its small letter. 'D' gives 'd', and the
    // difference between the two marks a negated class further down.
    const std::uint32_t lower = c | 0x20;
    std::optional<icu::UnicodeSet> set;
    if (!f.unicode) {
      icu::UnicodeSet s;
      if (lower == 'd') s.add('0', '9');
      if (lower == 's') s.add('\t', '\r').add(' ');
      if (lower == 'w') s.add('0', '9').add('A', 'Z').add('a', 'z').add('_');
      set = s;
    } else if (lower == 'd') {
      set = property_set("Nd", false, start);
    } else if (lower == 's') {
      set = property_set("White_Space", false, start);
    } else {
      UErrorCode status = U_ZERO_ERROR;
      icu::UnicodeSet s(
          icu::UnicodeString::fromUTF8("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]"),
          status);
      if (U_FAILURE(status)) return fail(start, "Unicode property not found");
      set = s;
    }
    // The set may be absent here if the property lookup failed; then error_ is already filled and
    // the empty result is passed on.
    if (set && c != lower) {  // \D \S \W
      set->complement();
      set->removeAllStrings();
    }
    return set;
  }

  // An escape inside or outside a class. Outside, assertion escapes come back as nodes.
  std::variant<std::monostate, ClassItem, NodePtr> parse_escape(const Flags& f, bool in_class) {
    const std::size_t start = pos_;
    ++pos_;  // the backslash
    if (at_end()) {
      fail(start, "incomplete escape sequence, reached end of pattern prematurely");
      return std::monostate{};
    }
    const std::uint32_t c = p_[pos_++];
    switch (c) {
      case 'n':
        return ClassItem(std::uint32_t{'\n'});
      case 't':
        return ClassItem(std::uint32_t{'\t'});
      case 'r':
        return ClassItem(std::uint32_t{'\r'});
      case 'f':
        return ClassItem(std::uint32_t{'\f'});
      case 'v':
        return ClassItem(std::uint32_t{'\v'});
      case 'a':
        return ClassItem(std::uint32_t{7});
      case 'x': {
        auto v = parse_hex(start);
        if (!v) return std::monostate{};
        // Without Unicode, "\xff" means a byte and not the character U+00FF, so it cannot be
        // returned as a character. Below 0x80 the two are the same.
        if (!f.unicode && *v >= 0x80) return make(Node::Kind::kBytes);
        return ClassItem(*v);
      }
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W': {
        auto set = perl_class(c, f, start);
        if (!set) return std::monostate{};
        return ClassItem(std::move(*set));
      }
      case 'p':
      case 'P': {
        std::string name;
        // Two spellings: "\p{Greek}" reads up to the brace, "\pL" takes the single character that
        // follows.
        if (peek() == '{') {
          ++pos_;
          while (!at_end() && peek() != '}') name += encode(p_, pos_, pos_ + 1), ++pos_;
          if (at_end()) {
            fail(start, "Unicode class is not closed");
            return std::monostate{};
          }
          ++pos_;
        } else if (!at_end()) {
          name = encode(p_, pos_, pos_ + 1);
          ++pos_;
        }
        if (name.empty()) {
          fail(start, "Unicode class name is missing");
          return std::monostate{};
        }
        auto set = property_set(name, c == 'P', start);
        if (!set) return std::monostate{};
        return ClassItem(std::move(*set));
      }
      case 'b':
      case 'B':
        // In a class \b and \B have no meaning, and leaving the switch makes them an unrecognized
        // escape.
        if (in_class) break;
        return make(Node::Kind::kWordBoundary);
      case 'A':
      case 'z':
        if (in_class) break;
        return make(Node::Kind::kAssertion);
      default:
        // Escaped ASCII letters and digits not listed above are errors, so "\q" and a
        // back-reference like "\1" fail, as does an escaped non-ASCII character. The bit trick
        // catches no symbols: '[' is 0x5B and becomes 0x7B, just past 'z'.
        if (c < 0x80 && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && !(c >= '0' && c <= '9')) {
          return ClassItem(c);  // escaped punctuation or symbol
        }
        break;
    }
    fail(start, "unrecognized escape sequence");
    return std::monostate{};
  }

  Parsed parse_escape_atom(const Flags& f) {
    auto e = parse_escape(f, false);
    if (std::holds_alternative<std::monostate>(e)) return std::nullopt;
    if (auto* node = std::get_if<NodePtr>(&e)) return std::move(*node);
    auto& item = std::get<ClassItem>(e);
    // Goes through literal() so that an escaped character folds like a plain one: "(?i)\x61" also
    // matches 'A'.
    if (auto* ch = std::get_if<std::uint32_t>(&item)) return literal(*ch, f);
    return class_node(std::move(std::get<icu::UnicodeSet>(item)), false, f);
  }

  // After '['; reads up to and including the matching ']'. Returns the set and whether
  // it was negated.
  std::optional<std::pair<icu::UnicodeSet, bool>> parse_class_body(const Flags& f, int depth) {
    const std::size_t open = pos_ - 1;
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    icu::UnicodeSet set;
    bool first = true;
    for (;;) {
      if (at_end()) return fail(open, "unclosed character class");
      std::uint32_t c = peek();
      // A ']' directly after "[" or "[^" is an ordinary member, so "[]a]" holds ']' and 'a', and
      // "[]" is unclosed.
      if (c == ']' && !first) {
        ++pos_;
        return std::make_pair(std::move(set), negated);
      }
      first = false;
      std::optional<ClassItem> item = read_class_item(f, depth);
      if (!item) return std::nullopt;
      auto* lo = std::get_if<std::uint32_t>(&*item);
      // The '-' makes a range only with a character before it and something other than ']' after
      // it. In "[a-]" it is a member, and in "[a\-x]" the escape is read as an item of its own,
      // which gives three members.
      if (lo && peek() == '-' && peek(1) != ']' && pos_ + 1 < p_.size()) {
        const std::size_t range_at = pos_;
        ++pos_;
        std::optional<ClassItem> hi_item = read_class_item(f, depth);
        if (!hi_item) return std::nullopt;
        auto* hi = std::get_if<std::uint32_t>(&*hi_item);
        // Either end of a range must be one character; "[a-\d]" has a set on the right.
        if (!hi) return fail(range_at, "invalid range boundary, must be a literal");
        if (*hi < *lo)
          return fail(range_at, "invalid character class range, the start must be <= the end");
        set.add(static_cast<UChar32>(*lo), static_cast<UChar32>(*hi));
        continue;
      }
      if (lo) {
        set.add(static_cast<UChar32>(*lo));
      } else {
        set.addAll(std::get<icu::UnicodeSet>(*item));
      }
    }
  }

  // Reads one member: a POSIX class, a nested class, an escape or a plain character. The caller
  // must make sure that input remains.
  std::optional<ClassItem> read_class_item(const Flags& f, int depth) {
    const std::size_t start = pos_;
    const std::uint32_t c = peek();
    if (c == '[' && peek(1) == ':') {
      if (auto posix = parse_posix()) return ClassItem(std::move(*posix));
      pos_ = start;  // not a POSIX class after all: a nested class
    }
    if (c == '[') {
      if (depth + 1 > kNestLimit) return too_deep();
      ++pos_;
      auto nested = parse_class_body(f, depth + 1);
      if (!nested) return std::nullopt;
      // A nested negation is settled at once because the caller merges plain sets: "[a[^b]]" is a
      // united with everything but b.
      if (nested->second) {
        if (!f.unicode) {
          error_ = RegexSyntaxError{encode(p_, start, start + 5), start,
                                    "negated classes are not allowed without Unicode", false};
          return std::nullopt;
        }
        nested->first.complement();
        nested->first.removeAllStrings();
      }
      return ClassItem(std::move(nested->first));
    }
    if (c == '\\') {
      auto e = parse_escape(f, true);
      if (std::holds_alternative<std::monostate>(e)) return std::nullopt;
      // With in_class set, the only node parse_escape can return is the one for a raw byte.
      if (std::holds_alternative<NodePtr>(e))
        return fail(start, "byte literals are not supported in classes");
      return std::get<ClassItem>(std::move(e));
    }
    // Any other character stands for itself, so "&&" has no special meaning in a class.
    ++pos_;
    return ClassItem(c);
  }

  // Returns nothing, with the cursor and error_ untouched, when the text is not a known class.
  // "[[:foo:]]" is then read as a nested class of the characters ':', 'f' and 'o'.
  std::optional<icu::UnicodeSet> parse_posix() {
    // "[:name:]" or "[:^name:]"
    std::size_t i = pos_ + 2;
    bool negated = false;
    if (i < p_.size() && p_[i] == '^') {
      negated = true;
      ++i;
    }
    std::string name;
    while (i < p_.size() && p_[i] >= 'a' && p_[i] <= 'z')
      name.push_back(static_cast<char>(p_[i++]));
    if (i + 1 >= p_.size() || p_[i] != ':' || p_[i + 1] != ']') return std::nullopt;
    icu::UnicodeSet s;
    // These sets are ASCII whatever the Unicode flag says, so [:alpha:] lacks accented letters
    // that \w has.
    if (name == "alnum")
      s.add('0', '9').add('A', 'Z').add('a', 'z');
    else if (name == "alpha")
      s.add('A', 'Z').add('a', 'z');
    else if (name == "ascii")
      s.add(0, 0x7F);
    else if (name == "blank")
      s.add('\t').add(' ');
    else if (name == "cntrl")
      s.add(0, 0x1F).add(0x7F);
    else if (name == "digit")
      s.add('0', '9');
    else if (name == "graph")
      s.add('!', '~');
    else if (name == "lower")
      s.add('a', 'z');
    else if (name == "print")
      s.add(' ', '~');
    else if (name == "punct")
      s.add('!', '/').add(':', '@').add('[', '`').add('{', '~');
    else if (name == "space")
      s.add('\t', '\r').add(' ');
    else if (name == "upper")
      s.add('A', 'Z');
    else if (name == "word")
      s.add('0', '9').add('A', 'Z').add('a', 'z').add('_');
    else if (name == "xdigit")
      s.add('0', '9').add('A', 'F').add('a', 'f');
    else
      return std::nullopt;
    if (negated) s.complement();
    // Moves past the ":]". In "[[:digit:]x]" the ':' is at 8, so reading goes on at 10, the 'x'.
    pos_ = i + 2;
    return s;
  }

  // One element per character, not per byte, so positions taken from pos_ count characters.
  std::vector<std::uint32_t> p_;
  std::size_t pos_ = 0;
  RegexSyntaxError error_;
};

}  // namespace

std::expected<NodePtr, RegexSyntaxError> parse_regex(std::string_view pattern) {
  // Must come before decoding: the lossy decoder would replace bad bytes, and the pattern would
  // then quietly mean something else.
  if (auto bad = transducer::check_utf8(pattern)) {
    return std::unexpected(
        RegexSyntaxError{"", bad->valid_up_to, "pattern is not valid UTF-8", false});
  }
  return Parser(transducer::decode_utf8_lossy(pattern)).parse();
}

}  // namespace vimo::transducer_regex
