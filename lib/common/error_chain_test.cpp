/*
 * Checks both layouts of the error chain text against exact strings, using two small error types
 * that reach different branches of ErrorRef: one whose cause() returns a pointer and one without
 * cause() at all.
 */
#include "lib/common/error_chain.h"

#include <gtest/gtest.h>

#include <memory>

namespace vimo {
namespace {

// A minimal error: a text and an optional owned cause.
struct Chained {
  std::string text;
  std::shared_ptr<Chained> inner;

  std::string to_string() const { return text; }
  const Chained* cause() const { return inner.get(); }
};

// Builds from the last text to the first because each node needs its cause to exist already. The
// returned head is a copy, but it shares ownership of the inner nodes, so they outlive `next`.
// `texts` must not be empty, or the final dereference would hit a null pointer.
Chained chain_of(std::initializer_list<const char*> texts) {
  std::shared_ptr<Chained> next;
  for (auto it = std::rbegin(texts); it != std::rend(texts); ++it) {
    next = std::make_shared<Chained>(Chained{*it, next});
  }
  return *next;
}

// Having no cause() member, this type makes ErrorRef report no cause at compile time.
struct NoCauseError {
  std::string to_string() const { return "plain"; }
};

TEST(ErrorChain, SingleLine) {
  struct Case {
    std::initializer_list<const char*> texts;
    std::string expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"A"}, "'A'"},
           {{"A", "B"}, "'A', caused by: ['B']"},
           {{"A", "B", "C", "D"}, "'A', caused by: ['B' 'C' 'D']"},
           {{"it's [odd]", "x'y"}, "'it's [odd]', caused by: ['x'y']"},
       }) {
    // ErrorRef only borrows, which works here because the temporary chain lives until the call has
    // returned its string.
    EXPECT_EQ(error_chain_to_string(chain_of(c.texts)), c.expected);
  }
  EXPECT_EQ(error_chain_to_string(NoCauseError{}), "'plain'");
}

TEST(ErrorChain, MultiLineReport) {
  EXPECT_EQ(error_chain_to_string(chain_of({"A"}), ChainStyle::kMultiLine), "A");
  EXPECT_EQ(error_chain_to_string(chain_of({"A", "B"}), ChainStyle::kMultiLine),
            "A\nCaused by this error:\n  1: B");
  EXPECT_EQ(error_chain_to_string(chain_of({"A", "B", "C"}), ChainStyle::kMultiLine),
            "A\nCaused by these errors (recent errors listed first):\n  1: B\n  2: C");
}

}  // namespace
}  // namespace vimo
