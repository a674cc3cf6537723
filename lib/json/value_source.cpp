/*
 * Serves typed reads by walking a parsed Value with a pointer and a stack. current_ is the value
 * the next read takes, and each open array or object has a frame with its container and the index
 * of its next child. Entering pushes a frame, next_element and next_key move current_ to a child,
 * and leaving pops the frame, so enter and leave calls must pair up. Reading a value does not
 * advance current_, which is why skipping needs no work. After a leave, current_ still points at
 * the last child visited, and the caller must step the outer container before it reads again.
 */
#include "lib/json/value_source.h"

#include <cmath>

namespace vimo::json {
namespace {

Error invalid_number() { return Error::custom("invalid number", ErrorKind::kInvalidNumber); }

}  // namespace

std::string describe_value(const Value& v) {
  switch (v.type()) {
    case Type::kNull:
      return std::string(kUnexpectedNull);
    case Type::kBool:
      return describe_bool(v.as_bool());
    case Type::kNumber:
      // Numbers are named without their value, unlike booleans and strings.
      return std::string(kUnexpectedNumber);
    case Type::kString:
      return describe_string(v.as_string());
    case Type::kArray:
      return std::string(kUnexpectedSequence);
    case Type::kObject:
      return std::string(kUnexpectedMap);
  }
  return {};
}

Result<Token> ValueSource::peek() {
  switch (current_->type()) {
    case Type::kNull:
      return Token::kNull;
    case Type::kBool:
      return current_->as_bool() ? Token::kTrue : Token::kFalse;
    case Type::kNumber:
      return Token::kNumber;
    case Type::kString:
      return Token::kString;
    case Type::kArray:
      return Token::kArray;
    case Type::kObject:
      return Token::kObject;
  }
  return Token::kOther;
}

Error ValueSource::unexpected(std::string_view expected) {
  return Error::invalid_type(describe_value(*current_), expected);
}

// Nothing has to be consumed: the next step of the enclosing container moves past the null.
Result<bool> ValueSource::take_null() { return current_->is_null(); }

Result<bool> ValueSource::read_bool(std::string_view expected) {
  if (const bool* b = current_->if_bool()) return *b;
  return std::unexpected(unexpected(expected));
}

Result<std::string> ValueSource::read_string(std::string_view expected) {
  if (const std::string* s = current_->if_string()) return *s;
  return std::unexpected(unexpected(expected));
}

Result<std::int64_t> ValueSource::read_i64(std::string_view expected, std::int64_t min,
                                           std::int64_t max) {
  const Number* n = current_->if_number();
  if (n == nullptr) return std::unexpected(unexpected(expected));
  auto v = n->as_i64();
  // An integer outside the bounds and a number that is no integer get the same error: with max
  // 127, both 200 and 1.0 are an invalid number.
  if (!v || *v < min || *v > max) return std::unexpected(invalid_number());
  return *v;
}

Result<std::uint64_t> ValueSource::read_u64(std::string_view expected, std::uint64_t max) {
  const Number* n = current_->if_number();
  if (n == nullptr) return std::unexpected(unexpected(expected));
  auto v = n->as_u64();
  // as_u64 turns "-0" into 0, so the text has to be checked to refuse it.
  if (!v || *v > max || n->text() == "-0") return std::unexpected(invalid_number());
  return *v;
}

Result<double> ValueSource::read_f64(std::string_view expected) {
  const Number* n = current_->if_number();
  if (n == nullptr) return std::unexpected(unexpected(expected));
  double v = n->as_f64();
  // A number such as 1e999 is valid as text and only shows here that it exceeds a double.
  if (std::isinf(v)) return std::unexpected(invalid_number());
  return v;
}

// Returns a deep copy, because the tree is only borrowed and must stay intact.
Result<Value> ValueSource::read_value() { return *current_; }

// The type is not checked here: next_element and leave_array use unchecked access, so current_
// must be an array.
Result<void> ValueSource::enter_array() {
  stack_.push_back(Frame{current_, 0});
  return {};
}

Result<bool> ValueSource::next_element() {
  // A reference is needed so that the increment below is kept in the stack for the next call.
  Frame& f = stack_.back();
  const Array& items = f.container->as_array();
  if (f.index == items.size()) return false;
  current_ = &items[f.index++];
  return true;
}

Result<void> ValueSource::leave_array() {
  // The frame is copied out and popped before the check, so the stack is balanced even when an
  // error is returned. The error gives the full length and not the rest: leaving an array of 3
  // after 2 elements reports length 3.
  Frame f = stack_.back();
  stack_.pop_back();
  std::size_t size = f.container->as_array().size();
  if (f.index != size)
    return std::unexpected(Error::invalid_length(size, "fewer elements in array"));
  return {};
}

Result<void> ValueSource::enter_object() {
  stack_.push_back(Frame{current_, 0});
  return {};
}

Result<bool> ValueSource::next_key(std::string& key) {
  Frame& f = stack_.back();
  const Object& members = f.container->as_object();
  if (f.index == members.size()) return false;
  const Member& m = *(members.begin() + static_cast<std::ptrdiff_t>(f.index++));
  key = m.key;
  // The value is selected together with its key, which leaves key_colon nothing to do.
  current_ = &m.value;
  return true;
}

Result<void> ValueSource::leave_object() {
  Frame f = stack_.back();
  stack_.pop_back();
  std::size_t size = f.container->as_object().size();
  if (f.index != size) return std::unexpected(Error::invalid_length(size, "fewer elements in map"));
  return {};
}

Result<VariantHead> ValueSource::enter_variant() {
  if (const std::string* s = current_->if_string()) return VariantHead{*s, false};
  const Object* o = current_->if_object();
  if (o == nullptr) return std::unexpected(unexpected("string or map"));
  // The key is the variant name, so exactly one is needed: both an empty object and one with two
  // keys are refused.
  if (o->size() != 1) {
    return std::unexpected(Error::invalid_value(kUnexpectedMap, "map with a single key"));
  }
  // Index 1 marks the single member as already taken, so next_key on this frame would report the
  // end.
  stack_.push_back(Frame{current_, 1});
  current_ = &o->begin()->value;
  return VariantHead{o->begin()->key, true};
}

Result<void> ValueSource::leave_variant(const VariantHead& head) {
  // Only the object form pushed a frame. Popping for a string would remove the frame of the
  // enclosing container, so head must come from the matching enter_variant.
  if (head.is_object) stack_.pop_back();
  return {};
}

}  // namespace vimo::json
