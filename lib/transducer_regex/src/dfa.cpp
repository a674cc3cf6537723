#include "lib/transducer_regex/src/dfa.h"

#include <map>

#include "lib/transducer_regex/src/parse.h"
#include "lib/transducer_regex/src/sparse.h"

namespace vimo::transducer_regex {

namespace {

using Op = Inst::Op;

// The closure of instruction `start`: Jumps followed, both arms of a Split taken (first
// arm first). An explicit stack keeps long chains of splits off the call stack; the
// visiting order is that of the recursive definition.
void add_closure(const std::vector<Inst>& prog, SparseSet& set, std::uint32_t start,
                 std::vector<std::uint32_t>& stack) {
  stack.clear();
  stack.push_back(start);
  while (!stack.empty()) {
    std::uint32_t i = stack.back();
    stack.pop_back();
    for (;;) {
      if (set.contains(i)) break;
      set.insert(i);
      const Inst& inst = prog[i];
      if (inst.op == Op::kJump) {
        i = inst.x;
      } else if (inst.op == Op::kSplit) {
        stack.push_back(inst.y);
        i = inst.x;
      } else {
        break;
      }
    }
  }
}

}  // namespace

Result<RegexAutomaton> RegexAutomaton::create(std::string_view pattern) {
  auto tree = parse_regex(pattern);
  if (!tree) return std::unexpected(RegexAutomatonError::Syntax{std::move(tree).error()});
  auto program = compile_program(**tree);
  if (!program) return std::unexpected(program.error());
  return from_program(std::move(*program));
}

Result<RegexAutomaton> RegexAutomaton::from_program(std::vector<Inst> program,
                                                    std::size_t state_limit) {
  RegexAutomaton aut;
  aut.program_ = std::move(program);
  const std::vector<Inst>& prog = aut.program_;
  std::vector<std::vector<std::uint32_t>> state_insts;
  std::map<std::vector<std::uint32_t>, std::uint32_t> cache;
  std::vector<std::uint8_t> queued;
  std::vector<std::uint32_t> closure_stack;

  SparseSet cur(prog.size());
  SparseSet next(prog.size());
  auto cached_state = [&](const SparseSet& set) -> std::uint32_t {
    std::vector<std::uint32_t> insts;
    bool match = false;
    for (std::size_t k = 0; k < set.len(); ++k) {
      const std::uint32_t i = set.at(k);
      if (prog[i].op == Op::kRange || prog[i].op == Op::kMatch) {
        insts.push_back(i);
        match = match || prog[i].op == Op::kMatch;
      }
    }
    if (insts.empty()) return kEmpty;
    if (auto it = cache.find(insts); it != cache.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(aut.match_.size());
    aut.match_.push_back(match ? 1 : 0);
    aut.transitions_.resize(aut.transitions_.size() + 256, kEmpty);
    cache.emplace(insts, id);
    state_insts.push_back(std::move(insts));
    return id;
  };

  add_closure(prog, cur, 0, closure_stack);
  const std::uint32_t first = cached_state(cur);
  if (first == kEmpty) {  // cannot happen with a trailing Match; keep a dead start anyway
    aut.match_.push_back(0);
    aut.transitions_.assign(256, kEmpty);
    return aut;
  }
  std::vector<std::uint32_t> work{first};
  while (!work.empty()) {
    const std::uint32_t s = work.back();
    work.pop_back();
    for (unsigned b = 0; b < 256; ++b) {
      cur.clear();
      for (std::uint32_t i : state_insts[s]) cur.insert(i);
      next.clear();
      for (std::size_t k = 0; k < cur.len(); ++k) {
        const Inst& inst = prog[cur.at(k)];
        if (inst.op == Op::kRange && inst.x <= b && b <= inst.y) {
          add_closure(prog, next, cur.at(k) + 1, closure_stack);
        }
      }
      const std::uint32_t t = cached_state(next);
      aut.transitions_[std::size_t{s} * 256 + b] = t;
      if (t != kEmpty) {
        if (queued.size() <= t) queued.resize(t + 1, 0);
        if (!queued[t]) {
          queued[t] = 1;
          work.push_back(t);
        }
      }
      if (aut.match_.size() > state_limit) {
        return std::unexpected(RegexAutomatonError::TooManyStates{state_limit});
      }
    }
  }
  return aut;
}

}  // namespace vimo::transducer_regex
