/*
 * Reads JSON straight from the bytes between begin_ and end_, with p_ as the one cursor and no
 * tree built. next_key and next_element announce an item or stop in front of the closing bracket,
 * which end_object and end_array then consume; object_colon_general stands between a key and its
 * value. Failures return as false or Next::Fail, and the first one stays in error_ with its line
 * and column. Strings come out as views into the input or into scratch_, which a later string may
 * overwrite, so a caller has to copy what it keeps.
 */
#include "json/reader.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "json/plain_scan.hpp"

namespace brevano::json {

namespace {

// Byte classes inside a string: 0 plain, 1 quote, 2 backslash, 3 control,
// 4 the first byte of a multi-byte sequence (or a stray byte).
constexpr std::array<std::uint8_t, 256> make_string_classes() {
  std::array<std::uint8_t, 256> table{};
  // 0x7F is left in class 0: JSON allows it unescaped in strings, and skip_plain does not stop at
  // it either.
  for (int c = 0; c < 0x20; ++c) table[c] = 3;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 4;
  table['"'] = 1;
  table['\\'] = 2;
  return table;
}
// Index it with an unsigned char; a plain char may be negative from 0x80 upwards.
constexpr auto kStringClass = make_string_classes();

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Writes the one to four byte form chosen by the size of `cp`. U+20AC, for example, takes the
// three-byte branch and gives E2 82 AC. Surrogates are not checked here; read_escape pairs or
// refuses them before the call.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 character at `p`, or 0.
std::size_t utf8_sequence(const char* p, const char* end) {
  const auto c = core::decode_utf8(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
  return c.valid ? c.length : 0;
}

// Whether a number text that the double parser refused as out of range is
// too large (true) or too small (false): the sign of its decimal magnitude.
bool magnitude_overflows(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  // Ends up as the power of ten just above the digits: 123.4 gives 3, and 0.001 gives -2 because
  // two zeros follow the point. Adding the exponent settles the direction: 1e400 gives 1 + 400,
  // too large, while 0.001e-400 gives -2 - 400, too small.
  long long magnitude = 0;
  bool seen_nonzero = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++magnitude;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (seen_nonzero) break;
      if (text[i] != '0') {
        seen_nonzero = true;
        break;
      }
      --magnitude;
    }
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Further digits are dropped once the exponent reaches a billion, so a very long exponent
      // cannot overflow long long.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return seen_nonzero && magnitude + exponent > 0;
}

}  // namespace

// Takes the shortest digits that read back as the same double from to_chars and lays them out
// anew, since the choice between plain and exponent form is made here. NaN and the infinities have
// no JSON number, so they become null.
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buffer[40];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  char digits[24];
  int length = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits[length++] = c;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so a `+` is stepped over and a `-` is left
  // for it to read.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
  const std::string_view d(digits, static_cast<std::size_t>(length));
  // Three plain layouts, then the exponent form. 1500 has digits 15, k = 2 and kk = 4 and gives
  // `1500.0`; 12.5 has digits 125, k = -1 and kk = 2 and splits after two digits; 0.00125 has kk =
  // -2 and gets two zeros after `0.`. 1e16 has kk = 17 and stays `1e16`.
  if (k >= 0 && kk <= 16) {
    out += d;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += d.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else {
    out += d[0];
    if (length > 1) {
      out += '.';
      out += d.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return fmt::format("integer `{}`", number.u);
    case Number::Kind::Signed:
      return fmt::format("integer `{}`", number.i);
    case Number::Kind::Float:
      break;
  }
  // append_double keeps a point or an exponent in finite numbers, so a 1 read as a double is shown
  // as `1.0` and cannot be taken for an integer.
  std::string out = "floating point `";
  append_double(out, number.f);
  out += '`';
  return out;
}

// Counts line feeds from the start of the text, so it costs time in proportion to `index` and is
// left to the failure path. Lines start at 1, and the column is the number of bytes, not
// characters, between the line start and `index`.
std::pair<std::size_t, std::size_t> Reader::position_of(std::size_t index) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, index - line_start};
}

void Reader::set_error(std::string_view message, ErrorClass error_class, std::size_t index) {
  // The first failure wins. Callers further out may report again while they unwind, and that must
  // not replace the cause or its position.
  if (error_) return;
  const auto [line, column] = position_of(index);
  error_.emplace(std::string(message), error_class, line, column);
}

bool Reader::fail_peek(std::string_view message) {
  const std::size_t size = static_cast<std::size_t>(end_ - begin_);
  set_error(message, ErrorClass::Syntax, std::min(size, offset() + 1));
  return false;
}

// Reports at the cursor itself, for a byte that has already been consumed. Using this where
// fail_peek belongs, or the reverse, shifts the column by one.
bool Reader::fail_here(std::string_view message, ErrorClass error_class) {
  set_error(message, error_class, offset());
  return false;
}

// The caller has matched and consumed the first letter, so `rest` is `ull` for null. What follows
// the word is left to the next read.
bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (*p_++ != expected) return fail_here("expected ident");
  }
  return true;
}

// Expects p_ just after the opening quote. A well-formed string without escapes is returned as a
// view into the input, with no copy, and p_ moves past the closing quote.
bool Reader::read_string_general(std::string_view& out) {
  const char* start = p_;
  const char* q = p_;
  while (q < end_) {
    q = skip_plain(q, end_);
    if (q == end_) break;
    const auto cls = kStringClass[static_cast<unsigned char>(*q)];
    if (cls == 0) {
      ++q;
      continue;
    }
    if (cls == 1) {
      out = std::string_view(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    if (cls == 4) {
      const auto n = utf8_sequence(q, end_);
      if (n != 0) {
        q += n;
        continue;
      }
    }
    // An escape, a control character or ill-formed UTF-8 leaves the fast loop here. The slow
    // reader starts again at this byte, so it alone words the failures of this path.
    break;
  }
  p_ = q;
  return read_string_slow(start, out);
}

bool Reader::read_string_slow(const char* start, std::string_view& out) {
  // Keeps the part already scanned, from `start` up to p_, and the rest is appended to it. `out`
  // will refer to scratch_, so it holds until the next string that comes this way.
  scratch_.assign(start, p_);
  bool bad_utf8 = false;
  for (;;) {
    if (p_ == end_) return fail_here("EOF while parsing a string");
    const char c = *p_;
    const auto cls = kStringClass[static_cast<unsigned char>(c)];
    switch (cls) {
      case 0:
        scratch_ += c;
        ++p_;
        break;
      case 1:
        ++p_;
        if (bad_utf8) return fail_here("invalid unicode code point");
        out = scratch_;
        return true;
      case 2:
        ++p_;
        if (!read_escape(scratch_)) return false;
        break;
      case 3:
        ++p_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      default: {
        auto n = utf8_sequence(p_, end_);
        if (n == 0) {
          // Ill-formed UTF-8 is remembered and reported at the closing quote, so a missing quote,
          // a bad escape or a control character later in the string is reported instead. Going on
          // byte by byte keeps the scan moving.
          bad_utf8 = true;
          n = 1;
        }
        scratch_.append(p_, n);
        p_ += n;
      }
    }
  }
}

bool Reader::read_hex4(std::uint16_t& out) {
  // Digit by digit, so a failure names the byte that is no hex digit.
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) return fail_here("EOF while parsing a string");
    const int h = core::hex_digit_value(*p_++);
    if (h < 0) return fail_here("invalid escape");
    value = value * 16 + h;
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

// Expects p_ just after the backslash and appends the decoded character to `into`.
bool Reader::read_escape(std::string& into) {
  if (p_ == end_) return fail_here("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"':
      into += '"';
      return true;
    case '\\':
      into += '\\';
      return true;
    case '/':
      into += '/';
      return true;
    case 'b':
      into += '\b';
      return true;
    case 'f':
      into += '\f';
      return true;
    case 'n':
      into += '\n';
      return true;
    case 'r':
      into += '\r';
      return true;
    case 't':
      into += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail_here("invalid escape");
  }
  std::uint16_t first;
  if (!read_hex4(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  std::uint32_t cp = first;
  if (first >= 0xD800 && first <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (p_ == end_) return fail_here("EOF while parsing a string");
      if (*p_++ != expected) return fail_here("unexpected end of hex escape");
    }
    std::uint16_t second;
    if (!read_hex4(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) {
      return fail_here("lone leading surrogate in hex escape");
    }
    cp = ((static_cast<std::uint32_t>(first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000;
  }
  append_utf8(into, cp);
  return true;
}

// Needs p_ on a byte inside the text, a `-` or a digit, because it is read without an end check.
// Integers that fit become Unsigned or Signed; a fraction, an exponent or too many digits makes a
// Float.
bool Reader::read_number(Number& out) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return fail_here("EOF while parsing a value");
  const char first = *p_++;
  std::uint64_t significand = 0;
  bool is_float = false;
  if (first == '0') {
    // JSON allows no leading zeros, so `01` fails here, while `0` and `0.5` go on.
    if (p_ < end_ && is_digit(*p_)) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (p_ < end_ && is_digit(*p_)) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      if (!is_float) {
        // Checks before multiplying, so the sum cannot wrap. At the last digit of
        // 18446744073709551616 the significand 1844674407370955161 exceeds (2^64 - 1 - 6) / 10,
        // and the number turns into a double. The loop still consumes the remaining digits, which
        // from_chars reads again from `start`.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          is_float = true;  // too long for 64 bits: read as a double
        } else {
          significand = significand * 10 + digit;
        }
      }
      ++p_;
    }
  } else {
    return fail_here("invalid number");
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_peek("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*p_++)) return fail_here("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::Unsigned;
      out.u = significand;
      return true;
    }
    constexpr auto kMagnitudeOfMin = static_cast<std::uint64_t>(1) << 63;
    if (significand != 0 && significand <= kMagnitudeOfMin) {
      out.kind = Number::Kind::Signed;
      // 2^63 has no positive int64_t, so negating it after the cast would not work.
      out.i = significand == kMagnitudeOfMin ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(significand);
      return true;
    }
    // -0 and values below the signed range are floating-point numbers.
    out.kind = Number::Kind::Float;
    // Negating the double keeps the sign of `-0`, which an integer would lose.
    out.f = -static_cast<double>(significand);
    return true;
  }
  double value = 0;
  const auto result = std::from_chars(start, p_, value);
  if (result.ec == std::errc::result_out_of_range) {
    if (magnitude_overflows(std::string_view(start, static_cast<std::size_t>(p_ - start)))) {
      return fail_here("number out of range");
    }
    // Too close to zero for a double: it is read as zero with its sign kept, not refused.
    value = negative ? -0.0 : 0.0;
  }
  if (!std::isfinite(value)) return fail_here("number out of range");
  out.kind = Number::Kind::Float;
  out.f = value;
  return true;
}

// Builds the message for a value of the wrong kind. Scalars are read in full to be named, so a
// broken one, such as `nul` at the end of the text, gives its syntax failure instead of the type
// failure. Arrays and objects are named from their bracket alone, and p_ stays on it.
bool Reader::invalid_type(std::string_view expected) {
  std::string description;
  switch (peek()) {
    case 'n':
      ++p_;
      if (!parse_ident("ull")) return false;
      description = "null";
      break;
    case 't':
      ++p_;
      if (!parse_ident("rue")) return false;
      description = "boolean `true`";
      break;
    case 'f':
      ++p_;
      if (!parse_ident("alse")) return false;
      description = "boolean `false`";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number number;
      if (!read_number(number)) return false;
      description = describe_number(number);
      break;
    }
    case '"': {
      ++p_;
      std::string_view text;
      if (!read_string(text)) return false;
      description = "string " + core::debug_quote(text);
      break;
    }
    case '[':
      description = "sequence";
      break;
    case '{':
      description = "map";
      break;
    default:
      return fail_peek("expected value");
  }
  return fail_data(fmt::format("invalid type: {}, expected {}", description, expected));
}

bool Reader::skip_string() {
  for (;;) {
    while (p_ < end_ && kStringClass[static_cast<unsigned char>(*p_)] != 1 &&
           kStringClass[static_cast<unsigned char>(*p_)] != 2 &&
           kStringClass[static_cast<unsigned char>(*p_)] != 3) {
      ++p_;
    }
    if (p_ == end_) return fail_here("EOF while parsing a string");
    const char c = *p_++;
    if (c == '"') return true;
    if (c == '\\') {
      if (p_ == end_) return fail_here("EOF while parsing a string");
      const char e = *p_++;
      if (e == 'u') {
        std::uint16_t ignored;
        if (!read_hex4(ignored)) return false;
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                 e != 'r' && e != 't') {
        return fail_here("invalid escape");
      }
      continue;
    }
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Keep its failures and positions in step with read_number, so that malformed numbers in skipped
// and read members are reported alike. `1e999` passes here although read_number refuses it.
bool Reader::skip_number() {
  // The grammar is the same; the value is not kept, so no range failure.
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return fail_here("EOF while parsing a value");
  const char first = *p_++;
  if (first == '0') {
    if (p_ < end_ && is_digit(*p_)) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return fail_here("invalid number");
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_peek("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*p_++)) return fail_here("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  return true;
}

// In `[1,{"a":2}]` the `[` waits in `enclosing` while 1 is skipped, moves to frames_ when `{`
// opens, and comes back as `frame` when `}` closes. The final `]` then finds frames_ empty and
// ends the skip.
bool Reader::skip_value() {
  // Iterative: the open brackets live in `frames_`, so depth costs one byte
  // each and never the stack.
  frames_.clear();
  // The innermost open bracket, or 0 outside any container. It is kept apart from frames_, which
  // holds just the brackets around it, so a flat array or object does not touch frames_ at all.
  char enclosing = 0;
  for (;;) {
    const int c = peek_ws();
    char opened = 0;
    switch (c) {
      case -1:
        return fail_peek("EOF while parsing a value");
      case 'n':
        ++p_;
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        ++p_;
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        ++p_;
        if (!parse_ident("alse")) return false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!skip_number()) return false;
        break;
      case '"':
        ++p_;
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        if (enclosing != 0) frames_ += enclosing;
        enclosing = 0;
        ++p_;
        opened = static_cast<char>(c);
        break;
      default:
        return fail_peek("expected value");
    }
    bool accept_comma;
    char frame;
    if (opened != 0) {
      // Directly after an opening bracket a closing one is fine but a comma is not, so `[,` goes
      // on to the switch and fails with "expected value".
      accept_comma = false;
      frame = opened;
    } else if (enclosing != 0) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!frames_.empty()) {
      accept_comma = true;
      frame = frames_.back();
      frames_.pop_back();
    } else {
      // A scalar that stands alone is complete at once.
      return true;
    }
    for (;;) {
      const int d = peek_ws();
      // After the comma a value or key has to follow. `[1,]` therefore fails in the switch as
      // "expected value", and `{"a":1,}` at the key check, not as the "trailing comma" of
      // next_element and next_key.
      if (d == ',' && accept_comma) {
        ++p_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++p_;
        // A closed container is itself a finished value of the one around it, so the loop goes
        // round again with the outer bracket and closes runs such as `]}]` in turn.
        if (frames_.empty()) return true;
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) {
        return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      }
      if (accept_comma) {
        return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      break;
    }
    // In an object the key and the colon are consumed here, so that the switch above starts on the
    // value.
    if (frame == '{') {
      const int k = peek_ws();
      if (k < 0) return fail_peek("EOF while parsing an object");
      if (k != '"') return fail_peek("key must be a string");
      ++p_;
      if (!skip_string()) return false;
      const int colon = peek_ws();
      if (colon < 0) return fail_peek("EOF while parsing an object");
      if (colon != ':') return fail_peek("expected `:`");
      ++p_;
    }
    enclosing = frame;
  }
}

// `first` belongs to the caller, one for each object, and starts as true; after that a comma is
// demanded before each key. End leaves the `}` unread for end_object. The colon is not consumed,
// and `key` may lie in scratch_, so use or copy it before reading a string value.
Reader::Next Reader::next_key(bool& first, std::string_view& key) {
  int c = peek_ws();
  if (c == '}') return Next::End;
  if (c < 0) {
    fail_peek("EOF while parsing an object");
    return Next::Fail;
  }
  if (!first) {
    if (c != ',') {
      fail_peek("expected `,` or `}`");
      return Next::Fail;
    }
    ++p_;
    c = peek_ws();
  }
  first = false;
  if (c == '"') {
    ++p_;
    key_begin_ = p_;
    if (!read_string(key)) return Next::Fail;
    // The raw span leaves out both quotes; p_ is already past the closing one.
    key_end_ = p_ - 1;
    return Next::Item;
  }
  if (c == '}') {
    fail_peek("trailing comma");
  } else if (c < 0) {
    fail_peek("EOF while parsing a value");
  } else {
    fail_peek("key must be a string");
  }
  return Next::Fail;
}

bool Reader::object_colon_general() {
  const int c = peek_ws();
  if (c == ':') {
    ++p_;
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

// Works like next_key, with `first` kept by the caller and the `]` left for end_array. On Item, p_
// stands on the first byte of the element, which has not been checked to start a value.
Reader::Next Reader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return Next::End;
  if (c < 0) {
    fail_peek("EOF while parsing a list");
    return Next::Fail;
  }
  if (!first) {
    if (c != ',') {
      fail_peek("expected `,` or `]`");
      return Next::Fail;
    }
    ++p_;
    c = peek_ws();
  }
  first = false;
  if (c == ']') {
    fail_peek("trailing comma");
    return Next::Fail;
  }
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return Next::Fail;
  }
  return Next::Item;
}

// Closes an array when the caller wants no more elements, so any further element is a failure, not
// something to skip.
bool Reader::end_array() {
  const int c = peek_ws();
  if (c == ']') {
    ++p_;
    return true;
  }
  if (c == ',') {
    ++p_;
    // With the comma consumed and white space passed, the position is that of the byte after them:
    // `]` in `[1,]`, but 2 in `[1,2]`.
    return fail_peek(peek_ws() == ']' ? "trailing comma" : "trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

bool Reader::end_object() {
  const int c = peek_ws();
  if (c == '}') {
    ++p_;
    return true;
  }
  // Unlike end_array, it reports a comma at once, whatever follows it.
  if (c == ',') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

// For a failure of the record as a whole. A closing bracket that comes next is consumed first, so
// that the failure is raised from behind it; otherwise p_ is left in front of the next byte.
bool Reader::fail_record_in_object(std::string_view message) {
  if (peek_ws() == '}') ++p_;
  return fail_data(message);
}

bool Reader::fail_record_in_array(std::string_view message) {
  const int c = peek_ws();
  if (c == ']') {
    ++p_;
  } else if (c == ',') {
    ++p_;
    // Called for its effect of moving p_ over white space to the next element; the byte itself is
    // not needed.
    peek_ws();
  }
  return fail_data(message);
}

std::string Reader::key_text(std::pair<const char*, const char*> span) const {
  if (span.first == nullptr) return {};
  // The key was read once already, so it is well-formed: decode it again.
  std::string raw(span.first, span.second);
  // The span stops before the closing quote, which read_string needs to find the end of the key.
  raw += '"';
  // A separate Reader has its own scratch_, so views handed out by this one stay intact.
  Reader again(raw);
  std::string_view text;
  if (!again.read_string(text)) return std::string(span.first, span.second);
  // Copied because `text` points into `raw` or into the scratch buffer of `again`, and both end
  // with this call.
  return std::string(text);
}

std::string Reader::last_key_text() const {
  return key_text({key_begin_, key_end_});
}

bool Reader::finish(EndMode mode) {
  // In the other modes the text after the value is left unread and accepted.
  if (mode == EndMode::OnlyWhiteSpace && peek_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

}  // namespace brevano::json
