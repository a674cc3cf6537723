// Compiles an expression tree into a program of byte instructions (a Thompson NFA over
// UTF-8), refusing the constructs a dictionary walk cannot honour and programs beyond a
// size limit. Pure; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/transducer_regex/error.h"
#include "lib/transducer_regex/src/ast.h"

namespace vimo::transducer_regex {

struct Inst {
  enum class Op : std::uint8_t { kMatch, kJump, kSplit, kRange };
  Op op = Op::kMatch;
  std::uint32_t x = 0;  // Jump/Split: first target; Range: lo
  std::uint32_t y = 0;  // Split: second target; Range: hi
};

// Each instruction counts as this many bytes against the size limit.
inline constexpr std::size_t kInstSize = 24;
inline constexpr std::size_t kSizeLimit = 10 * 1024 * 1024;

// regex_compile of the whole tree followed by Match.
Result<std::vector<Inst>> compile_program(const Node& root, std::size_t size_limit = kSizeLimit);

}  // namespace vimo::transducer_regex
