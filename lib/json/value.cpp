/*
 * Stores JSON numbers as text that is parsed on each access, and object members in a vector that a
 * hash index joins once it grows. The index maps a key to a position in the vector, so each change
 * to the members has to keep the two in step. Insertion, operator[] and equality go through find,
 * which picks the index or the linear search; erase scans the vector itself. The numeric and
 * lookup methods of Value forward to the Number or Object it holds and give an empty result for
 * other types.
 */
#include "lib/json/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "lib/json/format.h"

namespace vimo::json {
namespace {

// Objects up to this size are searched linearly; beyond it a hash index is kept.
constexpr std::size_t kIndexThreshold = 24;

// Length of the valid JSON number at the start of `s`, or 0.
std::size_t scan_number(std::string_view s) {
  std::size_t i = 0;
  auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return 0;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return 0;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return 0;
    while (digit(i)) ++i;
  }
  return i;
}

}  // namespace

Number::Number(std::int64_t v) : text_(std::to_string(v)) {}
Number::Number(std::uint64_t v) : text_(std::to_string(v)) {}

std::optional<Number> Number::from_double(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  // The int argument carries no value; it selects the private constructor that stores the text
  // without checking it.
  return Number(format_f64(v, FloatLayout::kJson), 0);
}

std::optional<Number> Number::from_text(std::string_view text) {
  // The empty check is needed because scan_number returns 0 for an empty text, which would equal
  // its size. "01" scans to 1 of 2 characters and is refused.
  if (text.empty() || scan_number(text) != text.size()) return std::nullopt;
  return Number(std::string(text), 0);
}

bool Number::is_integer() const { return text_.find_first_of(".eE") == std::string::npos; }

std::optional<std::int64_t> Number::as_i64() const {
  if (!is_integer()) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  // An out-of-range integer gives nullopt and is not clamped: "9223372036854775808" fails here but
  // succeeds in as_u64.
  if (ec != std::errc() || ptr != text_.data() + text_.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> Number::as_u64() const {
  if (!is_integer() || text_[0] == '-') {
    // Negative zero is the one text with a minus sign that has an unsigned value.
    if (text_ == "-0") return 0;
    return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (ec != std::errc() || ptr != text_.data() + text_.size()) return std::nullopt;
  return v;
}

double Number::as_f64() const {
  double v = 0;
  auto [ptr, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value untouched on overflow and underflow; strtod gives the
    // properly rounded result (+-inf or +-0).
    return std::strtod(text_.c_str(), nullptr);
  }
  return v;
}

// ---- Object ----

Object::Object() = default;
Object::Object(std::initializer_list<std::pair<std::string, Value>> members) {
  // A repeated key goes through the same path as a later assignment: a=1, b=2, a=3 gives a=3, b=2.
  for (const auto& [k, v] : members) insert_or_assign(k, v);
}
// The index holds positions and not pointers, so a plain copy of it is valid for the copied
// vector.
Object::Object(const Object& other) : members_(other.members_) {
  if (other.index_)
    index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>(*other.index_);
}
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(const Object& other) {
  if (this != &other) {
    // The full copy is made before anything is replaced. A throwing copy leaves this object
    // unchanged, and `other` may even be nested inside this object, whose old members are freed
    // only afterwards.
    Object copy(other);
    *this = std::move(copy);
  }
  return *this;
}
Object& Object::operator=(Object&& other) noexcept = default;
Object::~Object() = default;

std::size_t Object::size() const { return members_.size(); }
bool Object::empty() const { return members_.empty(); }
Object::const_iterator Object::begin() const { return members_.begin(); }
Object::const_iterator Object::end() const { return members_.end(); }
Object::iterator Object::begin() { return members_.begin(); }
Object::iterator Object::end() { return members_.end(); }

// Once index_ exists it is trusted alone, so a member missing from it would not be found. The
// pointer refers into the vector and is invalidated when a member is added or erased.
const Value* Object::find(std::string_view key) const {
  if (index_) {
    auto it = index_->find(std::string(key));
    return it == index_->end() ? nullptr : &members_[it->second].value;
  }
  for (const Member& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

Value& Object::insert_or_assign(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  // The position is taken before push_back, when size() is still the slot the new member will get,
  // and the key is copied here before the next line moves it away.
  if (index_) index_->emplace(key, members_.size());
  members_.push_back(Member{std::move(key), std::move(value)});
  // The 25th member is the first to build an index, and the rebuild already includes it.
  if (!index_ && members_.size() > kIndexThreshold) rebuild_index();
  return members_.back().value;
}

Value& Object::operator[](std::string_view key) {
  if (Value* existing = find(key)) return *existing;
  return insert_or_assign(std::string(key), Value());
}

bool Object::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->key == key) {
      members_.erase(it);
      // Every member after the erased one has moved down by one, so the stored positions are
      // stale. The index is rebuilt even when the size falls to the threshold or below; it is not
      // dropped again.
      if (index_) rebuild_index();
      return true;
    }
  }
  return false;
}

void Object::rebuild_index() {
  index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
  // The extra room lets the object about double before the table has to rehash.
  index_->reserve(members_.size() * 2);
  for (std::size_t i = 0; i < members_.size(); ++i) index_->emplace(members_[i].key, i);
}

bool operator==(const Object& a, const Object& b) {
  // Keys are unique within an object, so with equal sizes it is enough to find each member of one
  // in the other.
  if (a.size() != b.size()) return false;
  for (const Member& m : a) {
    const Value* other = b.find(m.key);
    if (other == nullptr || !(*other == m.value)) return false;
  }
  return true;
}

// ---- Value ----

Value::Value(double v) {
  // With no number to store, data_ keeps its default, the null alternative.
  if (auto n = Number::from_double(v)) data_ = std::move(*n);
}

std::optional<std::int64_t> Value::as_i64() const {
  const Number* n = if_number();
  return n ? n->as_i64() : std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  const Number* n = if_number();
  return n ? n->as_u64() : std::nullopt;
}

std::optional<double> Value::as_f64() const {
  const Number* n = if_number();
  if (n == nullptr) return std::nullopt;
  return n->as_f64();
}

const Value* Value::find(std::string_view key) const {
  const Object* o = if_object();
  return o ? o->find(key) : nullptr;
}

// The variant compares the held type first, so the number 1 and the string "1" differ. The numbers
// 1 and 1.0 differ too, by their text.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

}  // namespace vimo::json
