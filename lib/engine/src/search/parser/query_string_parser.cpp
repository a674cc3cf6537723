/*
 * Parses by recursive descent over byte ranges [p, e) of one text. query_string collects elements;
 * element picks among negation, conjunction, disjunction and a plain clause; clause goes through a
 * memo to clause_alternatives, from which a parenthesis leads back to query_string. A step returns
 * its node and the position where the next one resumes, or nothing. An ordinary failure only notes
 * itself in last_fail_ and lets the caller try another reading, while fatal_ makes the callers
 * unwind. The lookup tables must be filled before a step runs, so the constructor scans first.
 */
#include "lib/engine/src/search/parser/query_string_parser.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/engine/src/search/parser/internal/char_classes.h"
#include "lib/engine/src/search/query/float_text.h"
#include "lib/json/format.h"

namespace vimo::engine {
namespace {

using Node = QueryStringNode;
using Pos = std::uint32_t;
using detail::is_space;
using detail::is_whitespace;

// Marks an opening parenthesis without a partner. No position can equal it, because
// parse_query_string turns away texts of this size or longer.
constexpr Pos kNone = std::numeric_limits<Pos>::max();

struct Parsed {
  Pos rest;
  Node node;
};
using Res = std::optional<Parsed>;

// Only the pointer is kept, here and in the memos, so a step name has to be a string literal.
struct Failure {
  Pos at = 0;
  const char* step = "query";
};

// The text is scanned once up front: per character start, its code point and length, where
// the maximal run of each character class starting there ends, the next terminator and
// quote, and the matching closing parenthesis. Every later test is O(1), so no input makes
// a step rescan the rest of the text.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s), n_(static_cast<Pos>(s.size())) { scan(); }

  std::expected<QueryStringParse, QueryStringSyntaxError> run() {
    Res r = query_string(0, n_);
    // A fatal failure wins over last_fail_, which holds merely the failure noted last, not the one
    // furthest into the text.
    if (fatal_ || !r) {
      const Failure& f = fatal_ ? *fatal_ : last_fail_;
      return std::unexpected(QueryStringSyntaxError{std::string(text(f.at, n_)), f.step});
    }
    // Trailing whitespace was trimmed before parsing and is not counted as consumed: "foo " leaves
    // " " as the remaining text.
    return QueryStringParse{std::move(r->node), text(r->rest, n_)};
  }

 private:
  struct Memo {
    bool ok;
    Pos rest;
    Node node;
    Failure fail;
  };

  // ---- the up-front scan ----

  void decode(Pos i, char32_t& cp, std::uint8_t& len) const {
    auto b = static_cast<unsigned char>(s_[i]);
    // The number of continuation bytes the lead byte announces, -1 for a byte that cannot lead:
    // 0xE5 >> 4 is 0xE, so two more bytes follow.
    int need = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    cp = 0xFFFD;
    len = 1;
    if (need == 0) {
      cp = b;
      return;
    }
    if (need < 0 || i + static_cast<Pos>(need) >= n_) return;  // invalid or cut short
    char32_t v = b & (0x3F >> need);
    for (int k = 1; k <= need; ++k) {
      auto c = static_cast<unsigned char>(s_[i + k]);
      // Leaves U+FFFD with length 1, so decoding resumes at the very next byte: E2 82 followed by
      // "a" reads as two invalid characters and then the "a".
      if ((c & 0xC0) != 0x80) return;
      v = (v << 6) | (c & 0x3F);
    }
    cp = v;
    len = static_cast<std::uint8_t>(need + 1);
  }

  void scan() {
    // One entry more than there are bytes, here and in the other tables, so that a lookup at the
    // end of the text stays in bounds.
    cp_.assign(n_ + 1, 0);
    len_.assign(n_ + 1, 0);
    std::vector<Pos> starts;
    starts.reserve(n_);
    for (Pos i = 0; i < n_;) {
      decode(i, cp_[i], len_[i]);
      starts.push_back(i);
      i += len_[i];
    }
    auto run = [&](std::vector<Pos>& out, bool (*in_class)(char32_t)) {
      out.assign(n_ + 1, n_);
      for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        Pos i = *it;
        // Walking backwards means the entry of the following character is already final. For a
        // class of letters, "ab c" gives 2 at positions 0 and 1, and 2 at the space, where the run
        // is empty.
        out[i] = in_class(cp_[i]) ? out[i + len_[i]] : i;
      }
    };
    run(term_run_, detail::is_term_char);
    run(field_run_, detail::is_field_name_char);
    run(wild_run_, detail::is_wildcard_word_char);
    run(bound_run_, detail::is_bound_char);
    run(ws_run_, detail::is_whitespace);
    run(space_run_, detail::is_space);
    auto next = [&](std::vector<Pos>& out, auto pred) {
      out.assign(n_ + 1, n_);
      for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        Pos i = *it;
        out[i] = pred(cp_[i]) ? i : out[i + len_[i]];
      }
    };
    next(next_terminator_, detail::is_term_terminator);
    next(next_quote_, [](char32_t c) { return c == U'"'; });
    next(next_wild_mark_, [](char32_t c) { return c == U'*' || c == U'?'; });
    match_close_.assign(n_ + 1, kNone);
    std::vector<Pos> open;
    // A stack pairs each closing parenthesis with the nearest open one; a stray closing one is
    // ignored and an unclosed one keeps kNone. Quotes play no part, so a parenthesis inside a
    // phrase is paired too.
    for (Pos i : starts) {
      if (cp_[i] == U'(') {
        open.push_back(i);
      } else if (cp_[i] == U')' && !open.empty()) {
        match_close_[open.back()] = i;
        open.pop_back();
      }
    }
  }

  // ---- small helpers over [p, e) ----

  std::string_view text(Pos b, Pos e) const { return s_.substr(b, e - b); }
  bool at(Pos p, Pos e, char c) const { return p < e && s_[p] == c; }
  // REQUIRES p <= e, since the unsigned difference would wrap otherwise.
  bool starts_with(Pos p, Pos e, std::string_view tag) const {
    return e - p >= tag.size() && s_.compare(p, tag.size(), tag) == 0;
  }
  // The run tables cover the whole text and know nothing of e, so a run can go past it, for
  // example into trimmed whitespace. Clamping keeps the step inside its range.
  Pos skip_spaces(Pos p, Pos e) const { return std::min(space_run_[p], e); }
  Pos skip_ws(Pos p, Pos e) const { return std::min(ws_run_[p], e); }
  Pos char_before(Pos e) const {
    Pos i = e - 1;
    while (i > 0 && len_[i] == 0) --i;  // continuation bytes have no length
    return i;
  }
  Pos trim_end(Pos b, Pos e) const {
    while (e > b) {
      Pos last = char_before(e);
      if (!is_whitespace(cp_[last])) break;
      e = last;
    }
    return e;
  }
  // The whole rest [p, e) is one term: shorter than two bytes, or no terminator but in
  // its last character, which is no modifier.
  bool whole_rest(Pos p, Pos e) const {
    if (e - p < 2) return true;
    Pos last = char_before(e);
    // In "foo~" the first terminator is also the last character, so only the modifier test keeps
    // the tilde out of the term and leaves it to fuzzy.
    return next_terminator_[p] >= last && !detail::is_modifier(cp_[last]);
  }
  Res fail(Pos at, const char* step) {
    last_fail_ = Failure{at, step};
    return std::nullopt;
  }
  Res abort(Pos at, const char* step) {
    // The first fatal failure is kept; later ones do not replace it.
    if (!fatal_) fatal_ = Failure{at, step};
    return std::nullopt;
  }

  // ---- the grammar ----

  Res query_string(Pos b, Pos e) {
    b = skip_ws(b, e);
    e = trim_end(b, e);
    std::vector<Node> elements;
    Pos cur = b;
    while (cur != e) {
      Res el = element(cur, e);
      // One unreadable element fails the whole range, even after others were read: "a & b" is an
      // error, not the term "a".
      if (!el || fatal_) return std::nullopt;
      Pos rest = skip_ws(el->rest, e);
      if (rest == cur) break;
      elements.push_back(std::move(el->node));
      cur = rest;
    }
    // A single element stands for itself. None or several are wrapped, so empty text gives Group[]
    // and "foo bar" gives a Group of two terms.
    Node root =
        elements.size() == 1 ? std::move(elements.front()) : Node::group(std::move(elements));
    return Parsed{cur, normalize(std::move(root))};
  }

  // Folds an And directly inside an And (likewise Or) into its parent and replaces a one-entry
  // list by its entry, so "AND foo" becomes Term[foo]. It does not descend into other kinds: in "a
  // AND b AND c" the root is a Group, and the And[Term[c]] below it stays.
  static Node normalize(Node node) {
    if (node.kind != Node::Kind::And && node.kind != Node::Kind::Or) return node;
    std::vector<Node> out;
    for (Node& child : node.children) {
      Node c = normalize(std::move(child));
      if (c.kind == node.kind) {
        for (Node& g : c.children) out.push_back(std::move(g));
      } else {
        out.push_back(std::move(c));
      }
    }
    if (out.size() == 1) return std::move(out.front());
    node.children = std::move(out);
    return node;
  }

  Res element(Pos p, Pos e) {
    // A whole-rest term.
    if (Pos q = skip_spaces(p, e); whole_rest(q, e))
      return Parsed{e, Node::term(std::string(text(q, e)))};
    // Negation.
    if (starts_with(p, e, "NOT ") || at(p, e, '-')) {
      if (Res c = clause(p + (at(p, e, '-') ? 1 : 4), e)) {
        return Parsed{c->rest, Node::not_of(std::move(c->node))};
      }
      if (fatal_) return std::nullopt;
    }
    // Conjunction.
    if (e - p > 2 && starts_with(p, e, "AND")) {
      // No space is required after a leading AND, so "ANDROID" reads as AND and "ROID". This
      // branch also picks up the tail of a chain: after "a AND b" the next element starts at "AND
      // c".
      if (Res c = clause(skip_spaces(p + 3, e), e)) {
        std::vector<Node> list;
        list.push_back(std::move(c->node));
        return Parsed{c->rest, Node::and_of(std::move(list))};
      }
    } else if (Res c1 = clause(p, e)) {
      Pos q = skip_spaces(c1->rest, e);
      // AND joins two clauses only with spaces on both sides. Otherwise the first clause is
      // dropped here and read again by the disjunction, at the cost of a memo lookup.
      if (q > c1->rest && starts_with(q, e, "AND")) {
        Pos r = skip_spaces(q + 3, e);
        if (r > q + 3) {
          if (Res c2 = clause(r, e)) {
            std::vector<Node> list;
            list.push_back(std::move(c1->node));
            list.push_back(std::move(c2->node));
            return Parsed{c2->rest, Node::and_of(std::move(list))};
          }
        }
      }
    }
    if (fatal_) return std::nullopt;
    // Disjunction.
    if (Res d = disjunction(p, e)) return d;
    if (fatal_) return std::nullopt;
    return clause(p, e);
  }

  Res disjunction(Pos p, Pos e) {
    Pos q = skip_spaces(p, e);
    if (starts_with(q, e, "AND") || at(q, e, '+') || at(q, e, '-'))
      return fail(q, "no AND, plus or minus");
    Pos start = starts_with(q, e, "OR") ? q + 2 : p;
    Res first = clause(start, e);
    if (!first) return std::nullopt;
    std::vector<Node> clauses;
    clauses.push_back(std::move(first->node));
    Pos rest = first->rest;
    while (true) {
      Pos a = skip_spaces(rest, e);
      if (a == rest) break;
      if (starts_with(a, e, "AND") || at(a, e, '-') || at(a, e, '+')) break;
      if (!starts_with(a, e, "OR")) break;
      Pos b = skip_spaces(a + 2, e);
      // Gives up the clauses collected so far, and element falls back to a single clause: "a OR"
      // ends as the two terms "a" and "OR".
      if (b == a + 2) return fail(b, "spaces after OR");
      Res c = clause(b, e);
      if (!c) return std::nullopt;
      clauses.push_back(std::move(c->node));
      rest = c->rest;
    }
    if (clauses.size() == 1) return Parsed{rest, std::move(clauses.front())};
    return Parsed{rest, Node::or_of(std::move(clauses))};
  }

  Res clause(Pos p, Pos e) {
    if (fatal_) return std::nullopt;
    // Both bounds go into the key, because the same start can be read up to different ends, and a
    // term may take everything up to e.
    const std::uint64_t key = (std::uint64_t{p} << 32) | e;
    if (auto it = clause_memo_.find(key); it != clause_memo_.end()) {
      return replay(it->second);
    }
    // Must be fatal: after an ordinary failure the callers would go on trying their other
    // alternatives at each level on the way out.
    if (depth_ >= kMaxQueryStringDepth) {
      static_assert(kMaxQueryStringDepth == 32, "keep the step text in line");
      return abort(p, "nesting deeper than 32 clauses");
    }
    ++depth_;
    Res r = clause_alternatives(p, e);
    --depth_;
    // An aborted result says nothing about this range alone, so it is not remembered.
    if (fatal_) return std::nullopt;
    clause_memo_.emplace(key, remember(r));
    return r;
  }

  Memo remember(const Res& r) const {
    if (!r) return Memo{false, 0, Node{}, last_fail_};
    return Memo{true, r->rest, r->node, last_fail_};
  }
  Res replay(const Memo& m) {
    if (!m.ok) {
      // Restores the failure too, so that an error message reads the same whether the clause was
      // parsed or replayed.
      last_fail_ = m.fail;
      return std::nullopt;
    }
    return Parsed{m.rest, m.node};
  }

  Res clause_alternatives(Pos p, Pos e) {
    if (at(p, e, '+')) {
      if (Res o = operand(p + 1, e)) return Parsed{o->rest, Node::must(std::move(o->node))};
    }
    // Takes an operand, not a clause, so a group is not recognised after the sign: in "a AND -(b
    // c)" the minus covers just the term "(b". At the start of an element, "-(a b)" is handled by
    // element and does negate the group.
    if (at(p, e, '-')) {
      if (Res o = operand(p + 1, e)) return Parsed{o->rest, Node::not_of(std::move(o->node))};
    }
    if (fatal_) return std::nullopt;
    if (Pos g = skip_ws(p, e); at(g, e, '(')) {
      if (Res r = group(g, e)) return r;
      if (fatal_) return std::nullopt;
    }
    if (Res r = range(p, e, '[', ']')) return Parsed{r->rest, std::move(r->node)};
    if (Res r = range(p, e, '{', '}')) {
      r->node.kind = Node::Kind::ExclusiveRange;
      return r;
    }
    // Comes before field_value, so a factor applies to the whole of "title:car^2", whose operand
    // is the term "title:car". Without a caret and a number after it, the operand is discarded and
    // the alternatives below read the same text again.
    if (Res b = boost_operand(p, e)) {
      if (at(b->rest, e, '^')) {
        if (auto f = number(b->rest + 1, e)) {
          return Parsed{f->first, Node::boost(std::move(b->node), f->second)};
        }
      }
    }
    if (fatal_) return std::nullopt;
    if (Res f = field_value(p, e)) return f;
    if (fatal_) return std::nullopt;
    if (Pos w = std::min(wild_run_[p], e); w > p) {
      if (next_wild_mark_[p] < w) return Parsed{w, Node::wildcard(std::string(text(p, w)))};
    }
    fail(p, "wildcard word");
    // Has to precede phrase and term, which would accept the "foo" of "foo~2" and leave "~2"
    // behind.
    if (Res f = fuzzy(p, e)) return f;
    if (fatal_) return std::nullopt;
    if (Res ph = phrase(p, e)) return ph;
    return term(p, e);
  }

  Res operand(Pos p, Pos e) {
    if (Res f = field_value(p, e)) return f;
    if (fatal_) return std::nullopt;
    if (Res ph = phrase(p, e)) return ph;
    return term(p, e);
  }

  Res field_value(Pos p, Pos e) {
    Pos f = std::min(field_run_[p], e);
    if (f == p) return fail(p, "field name");
    if (!at(f, e, ':')) return fail(f, "colon");
    Res c = clause(skip_spaces(f + 1, e), e);
    if (!c) return std::nullopt;
    return Parsed{c->rest, Node::field(std::string(text(p, f)), std::move(c->node))};
  }

  Res group(Pos g, Pos e) {
    Pos close = match_close_[g];
    if (close == kNone || close >= e) return fail(g, "closing parenthesis");
    // The start alone is enough as key, since the matching parenthesis, and with it the inner
    // range, does not depend on e.
    if (auto it = group_memo_.find(g); it != group_memo_.end()) return replay(it->second);
    Res inner = query_string(g + 1, close);
    if (fatal_) return std::nullopt;
    Res r;
    if (inner) {
      std::vector<Node> list;
      list.push_back(std::move(inner->node));
      // The parentheses add a Group of their own around whatever was inside: "(a)" gives
      // Group[Term[a]] and "(a b)" a Group within a Group.
      r = Parsed{close + 1, Node::group(std::move(list))};
    }
    group_memo_.emplace(g, remember(r));
    return r;
  }

  Res range(Pos p, Pos e, char open, char close) {
    if (!at(p, e, open)) return fail(p, "range");
    Pos lower_end = std::min(bound_run_[p + 1], e);
    if (lower_end == p + 1) return fail(p + 1, "range bound");
    // Exactly one space on each side of TO. In "[1 TO 5]" the lower bound ends at 2, the upper one
    // spans 6 to 7, and parsing resumes at 8.
    if (!starts_with(lower_end, e, " TO ")) return fail(lower_end, "range TO");
    Pos upper = lower_end + 4;
    Pos upper_end = std::min(bound_run_[upper], e);
    if (upper_end == upper) return fail(upper, "range bound");
    if (!at(upper_end, e, close)) return fail(upper_end, "range end");
    return Parsed{upper_end + 1, Node::range(std::string(text(p + 1, lower_end)),
                                             std::string(text(upper, upper_end)))};
  }

  Res boost_operand(Pos p, Pos e) {
    Pos f = std::min(field_run_[p], e);
    if (f > p && at(f, e, ':')) {
      if (Res ph = phrase(skip_spaces(f + 1, e), e)) {
        return Parsed{ph->rest, Node::field(std::string(text(p, f)), std::move(ph->node))};
      }
    }
    if (Res fz = fuzzy(p, e)) return fz;
    if (fatal_) return std::nullopt;
    if (Res ph = phrase(p, e)) return ph;
    return term(p, e);
  }

  Res fuzzy(Pos p, Pos e) {
    Res base = phrase(p, e);
    if (!base) base = term(p, e);
    if (!base) return std::nullopt;
    Pos t = base->rest;
    if (!at(t, e, '~')) return fail(t, "tilde");
    auto distance = number(t + 1, e);
    if (fatal_) return std::nullopt;
    // A missing distance is no failure: "foo~bar" gives a Fuzzy without a number, and "bar"
    // becomes the next element.
    if (distance)
      return Parsed{distance->first, Node::fuzzy(std::move(base->node), distance->second)};
    return Parsed{t + 1, Node::fuzzy(std::move(base->node), std::nullopt)};
  }

  Res phrase(Pos p, Pos e) {
    if (!at(p, e, '"')) return fail(p, "phrase");
    Pos close = next_quote_[p + 1];
    if (close >= e) return fail(p, "closing quote");
    return Parsed{close + 1, Node::phrase(std::string(text(p + 1, close)))};
  }

  Res term(Pos p, Pos e) {
    Pos q = skip_spaces(p, e);
    if (whole_rest(q, e)) return Parsed{e, Node::term(std::string(text(q, e)))};
    Pos t = std::min(term_run_[q], e);
    if (t == q) return fail(q, "term characters");
    return Parsed{t, Node::term(std::string(text(q, t)))};
  }

  Pos digits(Pos p, Pos e) const {
    while (p < e && s_[p] >= '0' && s_[p] <= '9') ++p;
    return p;
  }

  // REQUIRES word in lower case. Only a prefix is compared, so "InFinity" matches "inf" and leaves
  // "inity" for the next element.
  bool word_no_case(Pos p, Pos e, std::string_view word) const {
    if (e - p < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = s_[p + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  }

  // A float: [+-] (digits [. [digits]] | . digits) [(e|E) [+-] digits], or nan / inf in
  // any case. An exponent marker without digits fails the whole parse.
  std::optional<std::pair<Pos, float>> number(Pos p, Pos e) {
    Pos i = p;
    if (at(i, e, '+') || at(i, e, '-')) ++i;
    bool mantissa = false;
    if (Pos d = digits(i, e); d > i) {
      i = d;
      mantissa = true;
      if (at(i, e, '.')) i = digits(i + 1, e);
    } else if (at(i, e, '.') && digits(i + 1, e) > i + 1) {
      i = digits(i + 1, e);
      mantissa = true;
    }
    if (mantissa) {
      if (at(i, e, 'e') || at(i, e, 'E')) {
        Pos j = i + 1;
        if (at(j, e, '+') || at(j, e, '-')) ++j;
        Pos k = digits(j, e);
        if (k == j) {
          abort(j, "exponent digits");
          return std::nullopt;
        }
        i = k;
      }
      return std::pair{i, decimal_to_f32(text(p, i))};
    }
    // Matched at p itself, so a sign before nan or inf is not accepted.
    if (word_no_case(p, e, "nan")) return std::pair{p + 3, std::numeric_limits<float>::quiet_NaN()};
    if (word_no_case(p, e, "inf")) return std::pair{p + 3, std::numeric_limits<float>::infinity()};
    fail(p, "number");
    return std::nullopt;
  }

  std::string_view s_;
  Pos n_;
  std::vector<char32_t> cp_;
  std::vector<std::uint8_t> len_;  // 0 for continuation bytes
  // Indexed by byte position; meaningful only where a character starts, or at n_.
  std::vector<Pos> term_run_, field_run_, wild_run_, bound_run_, ws_run_, space_run_;
  std::vector<Pos> next_terminator_, next_quote_, next_wild_mark_, match_close_;
  std::unordered_map<std::uint64_t, Memo> clause_memo_;
  std::unordered_map<Pos, Memo> group_memo_;
  int depth_ = 0;
  Failure last_fail_;
  std::optional<Failure> fatal_;
};

}  // namespace

std::string QueryStringSyntaxError::to_string() const {
  std::string out = "cannot parse ";
  json::append_debug_quoted(out, remainder);
  out += " (step: ";
  out += step;
  out += ')';
  return out;
}

std::expected<QueryStringParse, QueryStringSyntaxError> parse_query_string(std::string_view text) {
  if (text.size() >= std::numeric_limits<Pos>::max()) {
    return std::unexpected(QueryStringSyntaxError{"", "a text shorter than 4 GiB"});
  }
  // A fresh parser per call, because memos and failures belong to one text. The remaining view
  // points into the caller's text and so outlives the parser.
  return Parser(text).run();
}

}  // namespace vimo::engine
