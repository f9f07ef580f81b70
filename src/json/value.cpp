/*
 * Turns JSON text into a tree of values and back. The recursive reader pulls tokens from a Reader
 * and passes the members of each finished object to the Object constructor, which sorts them and
 * drops repeats; lookup and insertion rely on that order for binary search. Writing walks the tree
 * and sends each node to a Writer. A failure unwinds the recursion as false, gathering path
 * segments on the way, while the error stays in the Reader until parse takes it.
 */
#include "json/value.hpp"

#include <algorithm>

#include "json/writer.hpp"

namespace brevano::json {

namespace {

std::string number_text(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return std::to_string(number.u);
    case Number::Kind::Signed:
      return std::to_string(number.i);
    case Number::Kind::Float:
      break;
  }
  std::string out;
  append_double(out, number.f);
  return out;
}

// Sorts indices rather than members, with the index as tie-break, so equal keys stand in reading
// order and the last of each group is kept. Keys b, a, b give the order 1, 0, 2; index 0 is
// skipped because index 2 has the same key, leaving a and the second b.
void normalise(Value::Object& members) {
  std::vector<std::size_t> order(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return members[a].first < members[b].first || (members[a].first == members[b].first && a < b);
  });
  // Of equal keys the last one read wins.
  Value::Object sorted;
  sorted.reserve(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Looks only ahead, at members not yet moved from; comparing with the previous one would read
    // a moved-from key.
    if (i + 1 < order.size() && members[order[i + 1]].first == members[order[i]].first) continue;
    sorted.push_back(std::move(members[order[i]]));
  }
  members = std::move(sorted);
}

}  // namespace

// Compares kind and value but not the kept text, so 1.50 equals 1.5, while the integer 1 differs
// from the double 1.0.
bool operator==(const Value::NumberValue& a, const Value::NumberValue& b) {
  if (a.value.kind != b.value.kind) return false;
  switch (a.value.kind) {
    case Number::Kind::Unsigned:
      return a.value.u == b.value.u;
    case Number::Kind::Signed:
      return a.value.i == b.value.i;
    case Number::Kind::Float:
      return a.value.f == b.value.f;
  }
  return false;
}

void Value::set_signed(std::int64_t value) {
  Number n;
  // Non-negative values take the unsigned kind, so Value(5) and Value(5u) compare equal; the
  // signed kind is left for values below zero.
  if (value >= 0) {
    n.kind = Number::Kind::Unsigned;
    n.u = static_cast<std::uint64_t>(value);
  } else {
    n.kind = Number::Kind::Signed;
    n.i = value;
  }
  data_ = NumberValue{n, number_text(n)};
}

void Value::set_unsigned(std::uint64_t value) {
  Number n;
  n.kind = Number::Kind::Unsigned;
  n.u = value;
  data_ = NumberValue{n, number_text(n)};
}

Value::Value(double value) {
  Number n;
  n.kind = Number::Kind::Float;
  n.f = value;
  data_ = NumberValue{n, number_text(n)};
}

Value::Value(Object value) {
  normalise(value);
  data_ = std::move(value);
}

std::optional<bool> Value::as_bool() const {
  if (const auto* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}
const std::string* Value::as_string() const {
  return std::get_if<std::string>(&data_);
}
const Value::NumberValue* Value::as_number() const {
  return std::get_if<NumberValue>(&data_);
}
const Value::Array* Value::as_array() const {
  return std::get_if<Array>(&data_);
}
const Value::Object* Value::as_object() const {
  return std::get_if<Object>(&data_);
}

std::optional<std::int64_t> Value::as_i64() const {
  const auto* n = as_number();
  if (n == nullptr) return std::nullopt;
  if (n->value.kind == Number::Kind::Signed) return n->value.i;
  // Unsigned values up to 9223372036854775807 fit; one more gives nullopt here but is still
  // returned by as_u64. A double gives nullopt even when whole, such as 1.0.
  if (n->value.kind == Number::Kind::Unsigned &&
      n->value.u <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(n->value.u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  const auto* n = as_number();
  if (n == nullptr || n->value.kind != Number::Kind::Unsigned) return std::nullopt;
  return n->value.u;
}

std::optional<double> Value::as_double() const {
  const auto* n = as_number();
  if (n == nullptr) return std::nullopt;
  switch (n->value.kind) {
    case Number::Kind::Unsigned:
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(n->value.u);
    case Number::Kind::Signed:
      return static_cast<double>(n->value.i);
    case Number::Kind::Float:
      return n->value.f;
  }
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const auto* members = as_object();
  if (members == nullptr) return nullptr;
  const auto it = std::lower_bound(members->begin(), members->end(), key,
                                   [](const Member& m, std::string_view k) { return m.first < k; });
  // lower_bound gives the first key not less than the wanted one, which may be a larger key or the
  // end, so equality is still checked.
  if (it == members->end() || it->first != key) return nullptr;
  return &it->second;
}

// Pointers from find or as_object must not be kept across this call: an insert shifts or
// reallocates the members, and a value of another type is replaced outright.
void Value::set(std::string key, Value value) {
  if (!is_object()) data_ = Object{};
  auto& members = std::get<Object>(data_);
  const auto it =
      std::lower_bound(members.begin(), members.end(), key,
                       [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != members.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    members.insert(it, Member{std::move(key), std::move(value)});
  }
}

bool read_json_value(Reader& r, Value& out) {
  const int c = r.peek_ws();
  switch (c) {
    case -1:
      return r.fail_peek("EOF while parsing a value");
    case 'n':
      r.bump();
      if (!r.parse_ident("ull")) return false;
      out = Value();
      return true;
    case 't':
      r.bump();
      if (!r.parse_ident("rue")) return false;
      out = Value(true);
      return true;
    case 'f':
      r.bump();
      if (!r.parse_ident("alse")) return false;
      out = Value(false);
      return true;
    case '"': {
      r.bump();
      std::string_view text;
      if (!r.read_string(text)) return false;
      out = Value(text);
      return true;
    }
    case '[': {
      if (!r.enter()) return false;
      Value::Array items;
      bool first = true;
      for (std::size_t i = 0;; ++i) {
        const auto next = r.next_element(first);
        if (next == Reader::Next::End) break;
        // The new slot is filled in place, and only when next_element did not fail. Segments are
        // added from the inside out: a bad value in {"a":[1,x]} adds index 1 first, then key a.
        // The level is not given back, since the reader refuses further work after a failure.
        if (next == Reader::Next::Fail || !read_json_value(r, items.emplace_back())) {
          r.error().add_outer({PathSegment::Kind::Index, {}, i});
          return false;
        }
      }
      r.leave();
      if (!r.end_array()) return false;
      out = Value(std::move(items));
      return true;
    }
    case '{': {
      if (!r.enter()) return false;
      Value::Object members;
      bool first = true;
      for (;;) {
        std::string_view key;
        const auto next = r.next_key(first, key);
        if (next == Reader::Next::End) break;
        if (next == Reader::Next::Fail) {
          r.error().add_outer({PathSegment::Kind::Unknown, {}, 0});
          return false;
        }
        // The key must be copied before the value is read, because its view may point into the
        // scratch buffer that the next string overwrites. The reference stays good during the
        // nested call, which grows only its own vectors.
        auto& member = members.emplace_back(std::string(key), Value());
        if (!r.object_colon()) return false;
        if (!read_json_value(r, member.second)) {
          r.error().add_outer({PathSegment::Kind::Key, member.first, 0});
          return false;
        }
      }
      r.leave();
      if (!r.end_object()) return false;
      out = Value(std::move(members));
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        const char* start = r.cursor();
        Number number;
        if (!r.read_number(number)) return false;
        out = Value(Value::NumberValue{
            number, std::string(start, static_cast<std::size_t>(r.cursor() - start))});
        return true;
      }
      return r.fail_peek("expected value");
  }
}

void write_json_value(Writer& w, const Value& value) {
  // type() is the index of the held alternative, so in each case the matching accessor cannot
  // return null or nullopt and is dereferenced unchecked.
  switch (value.type()) {
    case Value::Type::Null:
      w.null();
      return;
    case Value::Type::Bool:
      w.boolean(*value.as_bool());
      return;
    case Value::Type::Number: {
      const auto& n = value.as_number()->value;
      switch (n.kind) {
        case Number::Kind::Unsigned:
          w.unsigned_integer(n.u);
          return;
        case Number::Kind::Signed:
          w.integer(n.i);
          return;
        case Number::Kind::Float:
          w.number(n.f);
          return;
      }
      return;
    }
    case Value::Type::String:
      w.string(*value.as_string());
      return;
    case Value::Type::Array:
      w.begin_array();
      for (const auto& item : *value.as_array()) write_json_value(w, item);
      w.end_array();
      return;
    case Value::Type::Object:
      w.begin_object();
      for (const auto& [key, item] : *value.as_object()) {
        w.key(key);
        write_json_value(w, item);
      }
      w.end_object();
      return;
  }
}

Expected<Value> parse(std::string_view text, EndMode mode) {
  Reader reader(text);
  Value value;
  // The end check runs only after a whole value was read. The returned tree owns its strings and
  // does not depend on the text.
  if (!read_json_value(reader, value) || !reader.finish(mode)) {
    return std::unexpected(reader.take_error());
  }
  return value;
}

std::string to_text(const Value& value) {
  std::string out;
  Writer writer(out);
  write_json_value(writer, value);
  return out;
}

}  // namespace brevano::json
