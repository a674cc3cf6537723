/*
 * Compiles an expression tree into a program of byte instructions, or returns the first error met.
 * `compile_node` walks the tree depth first and appends to one shared vector, so the parts of a
 * concatenation need no linking: each runs on into the next. Branches are pushed open and filled
 * in once the code they skip is in place; their targets are instruction indexes. The match
 * instruction goes last, where the finished paths arrive.
 */
#include "lib/transducer_regex/src/compile.h"

#include <cstdio>
#include <cstdlib>

#include "lib/transducer/src/automaton/utf8_sequences.h"

namespace vimo::transducer_regex {

namespace {

// A failed compile can leave branches open in `prog_`, so the program may be taken only after
// success.
class Compiler {
 public:
  explicit Compiler(std::size_t limit) : limit_(limit) {}

  // Children go through here rather than straight to `compile_node`, so the size is tested after
  // each subtree and a nested repeat such as (a{1000}){1000} stops at the limit instead of being
  // written out first.
  Result<void> compile(const Node& node) {
    if (auto r = compile_node(node); !r) return r;
    return check_size();
  }

  std::vector<Inst> take() { return std::move(prog_); }
  void push_match() { prog_.push_back({Inst::Op::kMatch, 0, 0}); }

 private:
  using Op = Inst::Op;

  std::uint32_t next() const { return static_cast<std::uint32_t>(prog_.size()); }
  std::uint32_t push(Op op, std::uint32_t x = 0, std::uint32_t y = 0) {
    prog_.push_back({op, x, y});
    return next() - 1;
  }
  // Fills in a placeholder; only Split and Jump are ever left open.
  void fill_split(std::uint32_t at, std::uint32_t a, std::uint32_t b) {
    // A mismatch is a mistake in this compiler, not in the pattern, so it aborts instead of
    // returning an error.
    if (prog_[at].op != Op::kSplit) die("filled an instruction that is not a split");
    prog_[at].x = a;
    prog_[at].y = b;
  }
  void fill_jump(std::uint32_t at, std::uint32_t a) {
    if (prog_[at].op != Op::kJump) die("filled an instruction that is not a jump");
    prog_[at].x = a;
  }
  [[noreturn]] static void die(const char* what) {
    std::fprintf(stderr, "regex compiler: %s\n", what);
    std::abort();
  }

  Result<void> check_size() const {
    // A program exactly at the limit passes. The match instruction is added after the last check
    // and is not counted.
    if (prog_.size() * kInstSize > limit_) {
      return std::unexpected(RegexAutomatonError::CompiledTooBig{limit_});
    }
    return {};
  }

  Result<void> compile_node(const Node& node) {
    switch (node.kind) {
      case Node::Kind::kEmpty:
        return {};
      case Node::Kind::kLiteral: {
        std::uint8_t buf[4];
        const int n = transducer::encode_utf8(node.literal, buf);
        // U+00E9 encodes as C3 A9 and gives two ranges of one byte each.
        for (int i = 0; i < n; ++i) push(Op::kRange, buf[i], buf[i]);
        return {};
      }
      case Node::Kind::kClass:
        return compile_class(node.ranges);
      // The walk goes left to right, so the first refused construct it meets decides the error.
      case Node::Kind::kAssertion:
        return std::unexpected(RegexAutomatonError::NoEmpty{});
      case Node::Kind::kWordBoundary:
        return std::unexpected(RegexAutomatonError::NoWordBoundary{});
      case Node::Kind::kBytes:
        return std::unexpected(RegexAutomatonError::NoBytes{});
      case Node::Kind::kGroup:
        return compile(*node.children[0]);
      case Node::Kind::kConcat:
        for (const NodePtr& child : node.children) {
          if (auto r = compile(*child); !r) return r;
        }
        return {};
      case Node::Kind::kAlternate:
        return compile_alternation(node);
      case Node::Kind::kRepeat:
        return compile_repeat(node);
    }
    return {};
  }

  // For a|b: 0 split to 1 or 3, 1 a, 2 jump to 4, 3 b, 4 whatever follows. The last branch needs
  // neither split nor jump. There must be at least one child.
  Result<void> compile_alternation(const Node& node) {
    std::vector<std::uint32_t> jumps;
    for (std::size_t i = 0; i + 1 < node.children.size(); ++i) {
      const std::uint32_t split = push(Op::kSplit);
      const std::uint32_t j1 = next();
      if (auto r = compile(*node.children[i]); !r) return r;
      jumps.push_back(push(Op::kJump));
      fill_split(split, j1, next());
    }
    if (auto r = compile(*node.children.back()); !r) return r;
    for (std::uint32_t j : jumps) fill_jump(j, next());
    return {};
  }

  // For a*: 0 split to 1 or 3, 1 a, 2 jump to 0. The split stands before the body, so zero rounds
  // are possible.
  Result<void> compile_star(const Node& e) {
    const std::uint32_t j1 = next();
    const std::uint32_t split = push(Op::kSplit);
    const std::uint32_t j2 = next();
    if (auto r = compile(e); !r) return r;
    const std::uint32_t jump = push(Op::kJump);
    fill_jump(jump, j1);
    fill_split(split, j2, next());
    return {};
  }

  Result<void> compile_repeat(const Node& node) {
    if (!node.greedy) return std::unexpected(RegexAutomatonError::NoLazy{});
    const Node& e = *node.children[0];
    if (node.min == 0 && node.max == 1) {  // e?
      const std::uint32_t split = push(Op::kSplit);
      const std::uint32_t j1 = next();
      if (auto r = compile(e); !r) return r;
      fill_split(split, j1, next());
      return {};
    }
    if (node.min == 0 && !node.max) return compile_star(e);
    if (node.min == 1 && !node.max) {  // e+
      const std::uint32_t j1 = next();
      if (auto r = compile(e); !r) return r;
      const std::uint32_t split = push(Op::kSplit);
      // Loops back to the copy already written: a+ is 0 a, 1 split to 0 or 2.
      fill_split(split, j1, next());
      return {};
    }
    // Counted repeats are written out: a{2,4} is two copies and two optional ones, a{3,} is three
    // copies and a star.
    for (std::uint32_t i = 0; i < node.min; ++i) {
      if (auto r = compile(e); !r) return r;
    }
    if (!node.max) return compile_star(e);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> optional;  // split, start
    for (std::uint32_t i = node.min; i < *node.max; ++i) {
      const std::uint32_t split = push(Op::kSplit);
      optional.emplace_back(split, next());
      if (auto r = compile(e); !r) return r;
    }
    // Every split leaves for the common end, since giving up one optional copy gives up the rest:
    // in a{2,4} the splits at 2 and 4 both go to 6.
    for (const auto& [split, start] : optional) fill_split(split, start, next());
    return {};
  }

  Result<void> compile_class(const std::vector<ScalarRange>& ranges) {
    // Surrogates have no UTF-8 form; a class left without any scalar value can match
    // nothing, so it gets an instruction that no byte satisfies rather than none at all
    // (which would match the empty string).
    std::vector<std::vector<transducer::Utf8Sequence>> parts;
    for (const ScalarRange& r : ranges) {
      auto seqs = transducer::utf8_sequences(r.lo, r.hi);
      if (!seqs.empty()) parts.push_back(std::move(seqs));
    }
    if (parts.empty()) {
      push(Op::kRange, 1, 0);
      return check_size();
    }
    std::vector<std::uint32_t> jumps;
    // Ranges are joined like the branches of an alternation. Empty parts were dropped above
    // because `compile_range` needs at least one sequence.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::uint32_t split = push(Op::kSplit);
      const std::uint32_t j1 = next();
      if (auto r = compile_range(parts[i]); !r) return r;
      jumps.push_back(push(Op::kJump));
      fill_split(split, j1, next());
    }
    if (auto r = compile_range(parts.back()); !r) return r;
    for (std::uint32_t j : jumps) fill_jump(j, next());
    return check_size();
  }

  Result<void> compile_range(const std::vector<transducer::Utf8Sequence>& seqs) {
    std::vector<std::uint32_t> jumps;
    for (std::size_t i = 0; i + 1 < seqs.size(); ++i) {
      const std::uint32_t split = push(Op::kSplit);
      push_sequence(seqs[i]);
      jumps.push_back(push(Op::kJump));
      // The sequence was pushed right after the split, so it begins at `split + 1`.
      fill_split(split, split + 1, next());
    }
    push_sequence(seqs.back());
    for (std::uint32_t j : jumps) fill_jump(j, next());
    return check_size();
  }

  // One instruction per byte: U+0080 to U+07FF is C2 to DF followed by 80 to BF.
  void push_sequence(const transducer::Utf8Sequence& seq) {
    for (int i = 0; i < seq.len; ++i) push(Op::kRange, seq.ranges[i].lo, seq.ranges[i].hi);
  }

  std::size_t limit_;
  std::vector<Inst> prog_;
};

}  // namespace

Result<std::vector<Inst>> compile_program(const Node& root, std::size_t size_limit) {
  Compiler compiler(size_limit);
  if (auto r = compiler.compile(root); !r) return std::unexpected(r.error());
  compiler.push_match();
  return compiler.take();
}

}  // namespace vimo::transducer_regex
