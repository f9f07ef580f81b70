/*
 * Turns JSON scalars into C++ values, and builds the text that lists accepted values. Each reader
 * peeks past white space and picks its path from the first byte, so a wrong kind is refused before
 * anything is consumed. A false return means the failure is already recorded on the Reader. Dates
 * go through a string_view that shrinks from the front as each part is taken, and their failures
 * travel as plain text until read_date hands them to the Reader.
 */
#include "json/decode.hpp"

#include <limits>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brevano::json {

std::string expected_list(const std::string_view* texts, std::size_t count) {
  if (count == 1) return fmt::format("`{}`", texts[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", texts[0], texts[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", texts[i]);
  }
  return out;
}

bool read_text(Reader& r, std::string& out) {
  const int c = r.peek_ws();
  if (c == '"') {
    r.bump();
    std::string_view text;
    if (!r.read_string(text)) return false;
    out.assign(text);
    return true;
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.invalid_type("a string");
}

bool read_i64(Reader& r, std::int64_t& out) {
  const int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return r.invalid_type("i64");
  Number number;
  if (!r.read_number(number)) return false;
  switch (number.kind) {
    case Number::Kind::Signed:
      out = number.i;
      return true;
    case Number::Kind::Unsigned:
      // 9223372036854775807 still fits; one more would turn negative in the cast below, so it is
      // refused here.
      if (number.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return r.fail_data(fmt::format("invalid value: {}, expected i64", describe_number(number)));
      }
      out = static_cast<std::int64_t>(number.u);
      return true;
    case Number::Kind::Float:
      break;
  }
  // A Float is refused even when its value is whole.
  return r.fail_data(fmt::format("invalid type: {}, expected i64", describe_number(number)));
}

bool read_bool(Reader& r, bool& out) {
  const int c = r.peek_ws();
  if (c == 't') {
    r.bump();
    // Set before the remaining letters are matched, so out may have changed when this returns
    // false.
    out = true;
    return r.parse_ident("rue");
  }
  if (c == 'f') {
    r.bump();
    out = false;
    return r.parse_ident("alse");
  }
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  return r.invalid_type("a boolean");
}

bool read_decimal(Reader& r, core::Decimal& out) {
  static constexpr std::string_view kExpected = "a Decimal type representing a fixed-point number";
  const int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  // A bare 12.50 is refused as the wrong type; the amount must be written "12.50".
  if (c != '"') return r.invalid_type(kExpected);
  r.bump();
  std::string_view text;
  if (!r.read_string(text)) return false;
  if (const auto value = core::Decimal::parse(text)) {
    out = *value;
    return true;
  }
  return r.fail_data(
      fmt::format("invalid value: string {}, expected {}", core::debug_quote(text), kExpected));
}

bool read_date(Reader& r, core::Date& out) {
  const int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c != '"') return r.invalid_type("a formatted date string");
  r.bump();
  std::string_view text;
  if (!r.read_string(text)) return false;
  if (const char* failure = parse_date(text, out)) return r.fail_data(failure);
  return true;
}

namespace {

constexpr const char* kTooShort = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";

// Steps by whole code points, since white space may take several bytes. Malformed UTF-8 stops it
// and is left for the next scan to refuse.
void skip_white_space(std::string_view& s) {
  while (!s.empty()) {
    const auto c = core::decode_utf8(s, 0);
    if (!c.valid || !core::is_unicode_white_space(c.code_point)) return;
    s.remove_prefix(c.length);
  }
}

// At least `min` and at most `max` digits.
const char* scan_number(std::string_view& s, std::size_t min, std::size_t max, long long& out) {
  if (s.empty()) return kTooShort;
  std::size_t n = 0;
  long long value = 0;
  while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') {
    // Leaves room for one more digit: up to 922337203685477579, value * 10 + 9 cannot overflow.
    if (value > (std::numeric_limits<long long>::max() - 9) / 10) return kOutOfRange;
    value = value * 10 + (s[n] - '0');
    ++n;
  }
  if (n < min) return kInvalid;
  s.remove_prefix(n);
  out = value;
  return nullptr;
}

const char* literal_dash(std::string_view& s) {
  if (s.empty()) return kTooShort;
  if (s[0] != '-') return kInvalid;
  s.remove_prefix(1);
  return nullptr;
}

}  // namespace

const char* parse_date(std::string_view s, core::Date& out) {
  long long year = 0, month = 0, day = 0;
  skip_white_space(s);
  // A sign lifts the four-digit limit: "+02024-1-5" is read as year 2024, while "02024-1-5" stops
  // after "0202" and fails at the "4".
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    const bool negative = s[0] == '-';
    s.remove_prefix(1);
    if (const char* f = scan_number(s, 1, std::numeric_limits<std::size_t>::max(), year)) return f;
    if (negative) year = -year;
  } else if (const char* f = scan_number(s, 1, 4, year)) {
    return f;
  }
  skip_white_space(s);
  if (const char* f = literal_dash(s)) return f;
  skip_white_space(s);
  if (const char* f = scan_number(s, 1, 2, month)) return f;
  // Tested before the next dash, so "2024-13" is out of range rather than too short.
  if (month < 1 || month > 12) return kOutOfRange;
  skip_white_space(s);
  if (const char* f = literal_dash(s)) return f;
  skip_white_space(s);
  if (const char* f = scan_number(s, 1, 2, day)) return f;
  if (day < 1 || day > 31) return kOutOfRange;
  skip_white_space(s);
  if (!s.empty()) return kTooLong;
  // Must precede the cast to int, because a signed year can be far larger than int holds.
  if (year < 1 || year > 9999) return kOutOfRange;
  const auto date = core::Date::from_ymd(static_cast<int>(year), static_cast<unsigned>(month),
                                         static_cast<unsigned>(day));
  // 30 February passes the limit of 31 above; whether the day exists in that month is settled
  // here.
  if (!date) return kOutOfRange;
  out = *date;
  return nullptr;
}

}  // namespace brevano::json
