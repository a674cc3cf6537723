/*
 * Builds the nodes of the query-string parse tree and renders a tree as debug text. One struct
 * serves every kind, so what its text, number and children hold depends on the kind: each factory
 * fills the members its kind uses, and the renderer reads the same ones back. A change to what a
 * kind stores has to be made in its factory, in the renderer and in the conversion to queries
 * together.
 */
#include "lib/engine/src/search/parser/query_string_node.h"

#include <utility>

#include "lib/json/format.h"

namespace vimo::engine {
namespace {

using Kind = QueryStringNode::Kind;

QueryStringNode with_text(Kind kind, std::string text) {
  QueryStringNode n;
  n.kind = kind;
  n.text = std::move(text);
  return n;
}

QueryStringNode with_children(Kind kind, std::vector<QueryStringNode> children) {
  QueryStringNode n;
  n.kind = kind;
  n.children = std::move(children);
  return n;
}

// A single operand is stored as the only element of the children list, so nodes with one child and
// nodes with many share one layout.
QueryStringNode with_child(Kind kind, QueryStringNode child) {
  QueryStringNode n;
  n.kind = kind;
  n.children.push_back(std::move(child));
  return n;
}

// The debug layout keeps the fraction of whole numbers, so a factor of 2 prints as 2.0.
void append_f32(std::string& out, float v) { json::append_f32(out, v, json::FloatLayout::kDebug); }

}  // namespace

QueryStringNode QueryStringNode::term(std::string text) {
  return with_text(Kind::Term, std::move(text));
}
QueryStringNode QueryStringNode::phrase(std::string text) {
  return with_text(Kind::Phrase, std::move(text));
}
QueryStringNode QueryStringNode::wildcard(std::string text) {
  return with_text(Kind::Wildcard, std::move(text));
}
// The field name goes into the text member, which for a term holds the word itself.
QueryStringNode QueryStringNode::field(std::string name, QueryStringNode child) {
  QueryStringNode n = with_child(Kind::Field, std::move(child));
  n.text = std::move(name);
  return n;
}
QueryStringNode QueryStringNode::and_of(std::vector<QueryStringNode> children) {
  return with_children(Kind::And, std::move(children));
}
QueryStringNode QueryStringNode::or_of(std::vector<QueryStringNode> children) {
  return with_children(Kind::Or, std::move(children));
}
QueryStringNode QueryStringNode::group(std::vector<QueryStringNode> children) {
  return with_children(Kind::Group, std::move(children));
}
QueryStringNode QueryStringNode::not_of(QueryStringNode child) {
  return with_child(Kind::Not, std::move(child));
}
QueryStringNode QueryStringNode::must(QueryStringNode child) {
  return with_child(Kind::Must, std::move(child));
}
QueryStringNode QueryStringNode::must_not(QueryStringNode child) {
  return with_child(Kind::MustNot, std::move(child));
}
QueryStringNode QueryStringNode::boost(QueryStringNode child, float factor) {
  QueryStringNode n = with_child(Kind::Boost, std::move(child));
  n.number = factor;
  return n;
}
// An absent distance is stored as absent, not as 0, so the debug form can still tell `None` from a
// given number. The conversion to a query later reads it as 0.
QueryStringNode QueryStringNode::fuzzy(QueryStringNode child, std::optional<float> distance) {
  QueryStringNode n = with_child(Kind::Fuzzy, std::move(child));
  n.number = distance;
  return n;
}
// The lower bound sits in the text member and only the upper one has a member of its own; the
// exclusive form differs in kind alone.
QueryStringNode QueryStringNode::range(std::string lower, std::string upper) {
  QueryStringNode n = with_text(Kind::Range, std::move(lower));
  n.upper = std::move(upper);
  return n;
}
QueryStringNode QueryStringNode::exclusive_range(std::string lower, std::string upper) {
  QueryStringNode n = with_text(Kind::ExclusiveRange, std::move(lower));
  n.upper = std::move(upper);
  return n;
}

// The names are looked up by the numeric value of the kind, so their order must follow the enum's
// declaration. A kind added or moved there needs the same change here, or nodes print under the
// wrong name.
const char* query_string_kind_name(Kind kind) {
  static constexpr const char* kNames[] = {
      "Term",  "Phrase", "Field",          "And",   "Or",      "Not", "Boost", "Wildcard",
      "Fuzzy", "Range",  "ExclusiveRange", "Group", "MustNot", "Must"};
  return kNames[static_cast<std::size_t>(kind)];
}

// Appends to one shared string while walking the tree depth first, so nested nodes need no
// temporary strings. `a AND b` comes out as And([Term("a"), Term("b")]).
void append_debug_form(std::string& out, const QueryStringNode& node) {
  out += query_string_kind_name(node.kind);
  out += '(';
  switch (node.kind) {
    case Kind::Term:
    case Kind::Phrase:
    case Kind::Wildcard:
      json::append_debug_quoted(out, node.text);
      break;
    case Kind::Field:
      json::append_debug_quoted(out, node.text);
      out += ", ";
      append_debug_form(out, node.child());
      break;
    case Kind::And:
    case Kind::Or:
    case Kind::Group:
      out += '[';
      // The separator goes before each child but the first; an empty group prints as Group([]).
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0) out += ", ";
        append_debug_form(out, node.children[i]);
      }
      out += ']';
      break;
    // A single operand prints without the square brackets of a list, as in MustNot(Term("x")).
    case Kind::Not:
    case Kind::MustNot:
    case Kind::Must:
      append_debug_form(out, node.child());
      break;
    case Kind::Boost:
      append_debug_form(out, node.child());
      out += ", ";
      append_f32(out, node.number.value_or(0.0f));
      break;
    case Kind::Fuzzy:
      append_debug_form(out, node.child());
      out += ", ";
      // Unlike a boost factor, which prints bare, the distance is wrapped to show whether it was
      // given: Some(2.0) or None.
      if (node.number) {
        out += "Some(";
        append_f32(out, *node.number);
        out += ')';
      } else {
        out += "None";
      }
      break;
    case Kind::Range:
    case Kind::ExclusiveRange:
      json::append_debug_quoted(out, node.text);
      out += ", ";
      json::append_debug_quoted(out, node.upper);
      break;
  }
  out += ')';
}

// This text ends up in the error message for nodes that cannot be converted, and tests compare it
// exactly, so its format is visible outside debugging.
std::string debug_form(const QueryStringNode& node) {
  std::string out;
  append_debug_form(out, node);
  return out;
}

}  // namespace vimo::engine
