// Value: any JSON value, for bodies of any shape and the answers of outside
// services.
//
// A number keeps its text as given besides its value: an integer that fits
// 64 bits is held as a signed or unsigned integer, any other number as a
// double, and it is written back in that form (1.50 is written 1.5). The
// members of an object are held in ascending byte order of their keys, as
// the writer writes them; when a key repeats while reading, the last value
// wins. A plain value; thread-safe as any value type.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/reader.hpp"

namespace brevano::json {

class Writer;

class Value {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };
  struct NumberValue {
    Number value;
    std::string text;
    friend bool operator==(const NumberValue& a, const NumberValue& b);
  };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : data_(value) {}
  // Any integer type: signed ones as signed, unsigned ones as unsigned.
  template <std::integral I>
  requires(!std::is_same_v<I, bool>) Value(I value) {
    if constexpr (std::is_signed_v<I>) {
      set_signed(static_cast<std::int64_t>(value));
    } else {
      set_unsigned(static_cast<std::uint64_t>(value));
    }
  }
  Value(double value);
  Value(NumberValue value) : data_(std::move(value)) {}
  Value(std::string value) : data_(std::move(value)) {}
  Value(std::string_view value) : data_(std::string(value)) {}
  Value(const char* value) : data_(std::string(value)) {}
  Value(Array value) : data_(std::move(value)) {}
  // Puts the members in key order; of repeated keys the last one stays.
  Value(Object value);

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // The held value; nullopt / nullptr when the value is of another type.
  std::optional<bool> as_bool() const;
  const std::string* as_string() const;
  const NumberValue* as_number() const;
  const Array* as_array() const;
  const Object* as_object() const;
  // Integers that fit, and any number as a double.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<double> as_double() const;

  // The member `key` of an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  // Sets the member `key` (keeping key order); a value that is not an object
  // becomes an empty object first.
  void set(std::string key, Value value);

  friend bool operator==(const Value&, const Value&) = default;

 private:
  void set_signed(std::int64_t value);
  void set_unsigned(std::uint64_t value);

  std::variant<std::monostate, bool, NumberValue, std::string, Array, Object> data_;
};

// Reads any JSON value at the reader's cursor.
bool read_json_value(Reader& reader, Value& out);
void write_json_value(Writer& writer, const Value& value);

// The whole text as one value.
Expected<Value> parse(std::string_view text, EndMode mode = EndMode::OnlyWhiteSpace);
// Compact text, keys sorted.
std::string to_text(const Value& value);

}  // namespace brevano::json
