// Explanations: the lines of text a search appends, in execution order, when the request
// asks for them.
//
// An ExplainNode holds entries that are lines or nested nodes. ExplainContext is what a
// search hands down to the planner and the field indexes: the switch and the node. Lines
// are built only when the switch is on (push_with takes a function that makes the line), so
// a search without explanations formats nothing. A context belongs to one search on one
// thread.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vimo::engine {

struct ExplainNode;

struct ExplainEntry {
  std::variant<std::string, std::shared_ptr<const ExplainNode>> value;

  friend bool operator==(const ExplainEntry&, const ExplainEntry&);
};

struct ExplainNode {
  std::vector<ExplainEntry> explanation;

  // The lines in order, nested nodes flattened in place (for logs and tests).
  std::vector<std::string> lines() const;
  friend bool operator==(const ExplainNode&, const ExplainNode&) = default;
};

class ExplainContext {
 public:
  explicit ExplainContext(bool enabled) : enabled_(enabled) {}

  bool enabled() const { return enabled_; }

  // explain_push: appends `line` when explanations are on.
  void push(std::string line) {
    if (enabled_) append(std::move(line));
  }
  // Appends make_line() when explanations are on; make_line is not called otherwise.
  template <class F>
  void push_with(F&& make_line) {
    if (enabled_) append(std::string(std::forward<F>(make_line)()));
  }

  const ExplainNode& node() const { return node_; }
  ExplainNode take() { return std::exchange(node_, {}); }

 private:
  // Out of line: one copy of the entry's construction instead of one per caller.
  void append(std::string line);

  bool enabled_;
  ExplainNode node_;
};

}  // namespace vimo::engine
