#include "lib/transducer_regex/src/dfa.h"

#include <algorithm>
#include <array>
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

Result<RegexAutomaton> RegexAutomaton::create(std::string_view pattern, const StopCheck* stop) {
  auto tree = parse_regex(pattern);
  if (!tree) return std::unexpected(RegexAutomatonError::Syntax{std::move(tree).error()});
  auto program = compile_program(**tree);
  if (!program) return std::unexpected(program.error());
  return from_program(std::move(*program), kStateLimit, stop);
}

Result<RegexAutomaton> RegexAutomaton::from_program(std::vector<Inst> program,
                                                    std::size_t state_limit,
                                                    const StopCheck* stop) {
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
  // A state's transitions are found per run of bytes that the same Range instructions
  // accept, not per byte: a sweep over the bytes keeps the instructions whose range holds
  // the current byte (in the state's order) and only where that set changes is a target
  // computed. Targets are remembered by the instructions that led to them, since many
  // states share them (every state inside a loop over a class does).
  std::map<std::vector<std::uint32_t>, std::uint32_t> targets;
  std::vector<std::uint32_t> active;  // positions in the state's instruction list
  std::vector<std::uint32_t> accepted;
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> insts;
  std::vector<std::uint32_t> work{first};
  while (!work.empty()) {
    if (stop && (*stop)()) return std::unexpected(RegexAutomatonError::Stopped{});
    const std::uint32_t s = work.back();
    work.pop_back();
    // The state's ranges by their first byte; the runs start where a range starts or ends.
    // A copy: new states are appended to state_insts below.
    insts = state_insts[s];
    order.clear();
    std::array<bool, 257> starts_run{};
    starts_run[0] = true;
    for (std::uint32_t j = 0; j < insts.size(); ++j) {
      const Inst& inst = prog[insts[j]];
      if (inst.op != Op::kRange || inst.x > inst.y || inst.x > 255) continue;
      order.push_back(j);
      starts_run[inst.x] = true;
      starts_run[std::min<std::size_t>(inst.y, 255) + 1] = true;
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return prog[insts[a]].x < prog[insts[b]].x || (prog[insts[a]].x == prog[insts[b]].x && a < b);
    });
    active.clear();
    std::size_t next_range = 0;
    for (unsigned lo = 0; lo < 256;) {
      unsigned hi = lo + 1;
      while (hi < 256 && !starts_run[hi]) ++hi;
      // The ranges holding byte lo, in the state's order.
      std::erase_if(active, [&](std::uint32_t j) { return prog[insts[j]].y < lo; });
      while (next_range < order.size() && prog[insts[order[next_range]]].x <= lo) {
        const std::uint32_t j = order[next_range++];
        if (prog[insts[j]].y >= lo)
          active.insert(std::upper_bound(active.begin(), active.end(), j), j);
      }
      std::uint32_t t = kEmpty;
      if (!active.empty()) {
        accepted.clear();
        for (std::uint32_t j : active) accepted.push_back(insts[j]);
        if (auto known = targets.find(accepted); known != targets.end()) {
          t = known->second;
        } else {
          next.clear();
          for (std::uint32_t i : accepted) add_closure(prog, next, i + 1, closure_stack);
          t = cached_state(next);
          targets.emplace(accepted, t);
          if (aut.match_.size() > state_limit) {
            return std::unexpected(RegexAutomatonError::TooManyStates{state_limit});
          }
        }
      }
      for (unsigned b = lo; b < hi; ++b) aut.transitions_[std::size_t{s} * 256 + b] = t;
      if (t != kEmpty) {
        if (queued.size() <= t) queued.resize(t + 1, 0);
        if (!queued[t]) {
          queued[t] = 1;
          work.push_back(t);
        }
      }
      lo = hi;
    }
  }
  return aut;
}

}  // namespace vimo::transducer_regex
