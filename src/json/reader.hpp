// Reader: the single-pass JSON tokenizer under every decoder.
//
// It walks one std::string_view with a read index and knows the reader's own
// failure texts and where each one is placed: a failure found on looking at
// the next byte names that byte's column, a failure raised after a value was
// read whole names the last byte read; lines count from 1, columns in bytes.
// The first failure is kept in the reader and every operation then returns
// false, so decoders propagate it with a plain `if (!...) return false;`.
//
// Nesting: every array or object a decoder enters takes one level of an
// allowance of 128; the 128th fails with "recursion limit exceeded". The
// value of an ignored key is skipped iteratively and takes no levels.
//
// Not thread-safe; one reader per text. Strings handed out may point into
// the text or into the reader's scratch buffer and stay valid until the next
// string is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/plain_scan.hpp"

namespace brevano::json {

// What may follow the value that a decode reads.
enum class EndMode {
  // Request bodies: reading stops after the first complete value; whatever
  // follows is not examined.
  FirstValue,
  // Stored texts and answers of outside services: only JSON white space may
  // follow, anything else is "trailing characters".
  OnlyWhiteSpace,
};

struct Number {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The text a failure shows for a number: "integer `5`", "floating point `1.5`".
std::string describe_number(const Number& number);
// The shortest text that reads back as the same double: 1.5, 1.0, -0.0,
// 1e100, 1.8446744073709552e19, 0.001. Non-finite values give "null".
void append_double(std::string& out, double value);

class Reader {
 public:
  static constexpr int kDepthAllowance = 128;

  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // --- bytes -------------------------------------------------------------
  // Skips JSON white space; the next byte, or -1 at the end of the text.
  int peek_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
    return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
  }
  int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  void bump() { ++p_; }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  const char* cursor() const { return p_; }

  // --- failures ----------------------------------------------------------
  // Each records the failure (the first one only) and returns false.
  bool fail_peek(std::string_view message);  // syntax, on the next byte
  bool fail_here(std::string_view message, ErrorClass error_class = ErrorClass::Syntax);
  bool fail_data(std::string_view message) { return fail_here(message, ErrorClass::Data); }
  bool failed() const { return error_.has_value(); }
  Error& error() { return *error_; }
  Error take_error() { return std::move(*error_); }

  // --- nesting -----------------------------------------------------------
  // At "[" or "{" (not yet consumed): takes a level and consumes the byte.
  bool enter() {
    if (--depth_ == 0) return fail_peek("recursion limit exceeded");
    ++p_;
    return true;
  }
  void leave() { ++depth_; }

  // --- scalars -----------------------------------------------------------
  // After the first letter of true/false/null was consumed: the rest.
  bool parse_ident(std::string_view rest);
  // After the opening quote was consumed: the decoded text.
  bool read_string(std::string_view& out) {
    // The common case inline: plain ASCII up to the closing quote.
    const char* q = skip_plain(p_, end_);
    if (q < end_ && *q == '"') {
      out = std::string_view(p_, static_cast<std::size_t>(q - p_));
      p_ = q + 1;
      return true;
    }
    return read_string_general(out);
  }
  // At "-" or a digit (not consumed).
  bool read_number(Number& out);
  // Reads the value at the cursor whole and fails with "invalid type: {},
  // expected {expected}" (data), or with the value's own syntax failure.
  // Call after peek_ws() saw something other than the end of the text.
  bool invalid_type(std::string_view expected);
  // Skips one well-formed value of any depth without taking levels.
  bool skip_value();

  // --- structure ---------------------------------------------------------
  enum class Next { Item, End, Fail };
  // Inside an object: the next member's key (read, its text in `key`, the
  // cursor after its closing quote) or End at "}" (not consumed).
  // The raw span of the key is kept for the error path.
  Next next_key(bool& first, std::string_view& key);
  // After a key: white space and the colon.
  bool object_colon() {
    if (p_ < end_ && *p_ == ':') {
      ++p_;
      return true;
    }
    return object_colon_general();
  }
  // Inside an array: Item when an element starts at the cursor, End at "]"
  // (not consumed).
  Next next_element(bool& first);
  // The closing "]" of an array whose elements are all read.
  bool end_array();
  // The closing "}" of an object whose members are all read.
  bool end_object();
  // The record failures that concern a whole record in the object or the
  // array form: the position is taken after the closing bracket, as the
  // record's end is looked at before the failure is reported.
  bool fail_record_in_object(std::string_view message);
  bool fail_record_in_array(std::string_view message);

  // The decoded text of the last key read by next_key, for the error path.
  std::string last_key_text() const;
  std::pair<const char*, const char*> last_key_span() const { return {key_begin_, key_end_}; }
  std::string key_text(std::pair<const char*, const char*> span) const;

  // The end check of `mode` after the value.
  bool finish(EndMode mode);

 private:
  bool read_string_general(std::string_view& out);
  bool read_string_slow(const char* start, std::string_view& out);
  bool object_colon_general();
  bool read_escape(std::string& into);
  bool read_hex4(std::uint16_t& out);
  bool skip_string();
  bool skip_number();
  std::pair<std::size_t, std::size_t> position_of(std::size_t index) const;
  void set_error(std::string_view message, ErrorClass error_class, std::size_t index);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = kDepthAllowance;
  std::string scratch_;
  std::string frames_;
  const char* key_begin_ = nullptr;
  const char* key_end_ = nullptr;
  std::optional<Error> error_;
};

}  // namespace brevano::json
