// Small text helpers shared by every layer: Unicode white-space trimming, the
// blank test and ASCII case mapping. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brevano::core {

// True for a code point in Unicode's White_Space set.
bool is_unicode_white_space(char32_t code_point);

// `text` without the Unicode White_Space characters at both ends. The text is
// read as UTF-8; a malformed sequence counts as a non-space character.
std::string_view trim_ws(std::string_view text);
// True when nothing is left after trim_ws.
bool is_blank(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The code point that starts at byte `at` of UTF-8 text, and its length in
// bytes. A malformed or cut-off sequence reads as U+FFFD of one byte, so
// every byte belongs to exactly one character. `at` must be inside `text`.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at);

// True when `value` may stand in an HTTP header value: no control character
// (CR and LF included) but the tab. Bytes past ASCII pass, as on the wire.
bool is_header_value(std::string_view value);

// The value of a hexadecimal digit in either case, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding as in URL paths: "%" and two hex digits become the byte
// they name; any other "%" stays, and "+" is a plus. The bytes are not
// checked to be UTF-8.
std::string percent_decode(std::string_view text);

// Maps only A-Z / a-z; every other byte (UTF-8 included) is left alone.
std::string to_ascii_lower(std::string_view text);
// True when `a` and `b` are equal ignoring the case of ASCII letters alone
// (header names, media types, file suffixes).
bool ascii_iequals(std::string_view a, std::string_view b);
std::string to_ascii_upper(std::string_view text);

// The number rule of configuration values: an optional single leading "+",
// then one or more decimal digits and nothing else (no white space, no
// sign "-"), within the range of 64 bits. Anything else is nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// Full Unicode lower-casing with the root locale: a character may become
// several, final sigma included. ASCII lower-casing if ICU fails.
std::string unicode_lower(std::string_view text);
// The same upper-casing: "ß" becomes "SS".
std::string unicode_upper(std::string_view text);

}  // namespace brevano::core
