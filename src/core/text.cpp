/*
 * Steps through UTF-8 text with decode_utf8, whose length says how far to move and whose valid
 * flag tells a real character from a malformed sequence. The ASCII functions look at single bytes
 * and leave those past ASCII alone, so they cannot damage a multi-byte character. trim_ws returns
 * a view into its argument, so the caller keeps that text alive. Full case mapping goes through
 * ICU and drops to the ASCII functions when ICU reports an error.
 */
#include "core/text.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

#include "core/utf8.hpp"

namespace brevano::core {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// The byte length of the white-space character at `pos`, or 0.
std::size_t space_at(std::string_view text, std::size_t pos) {
  const auto c = decode_utf8(text, pos);
  return c.valid && is_unicode_white_space(c.code_point) ? c.length : 0;
}

// Start of the UTF-8 character that ends just before `end` (a continuation
// run of at most two bytes behind a lead byte).
std::size_t char_start_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // Two steps back are enough, since the longest white-space characters take three bytes (U+3000
  // is E3 80 80). From the end of a four-byte character this stops on a continuation byte, which
  // space_at reads as no space.
  for (int i = 0; i < 2 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
       ++i) {
    --start;
  }
  return start;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view trim_ws(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = char_start_before(text, end);
    // The character must fill the span exactly: in "a " followed by a stray 0x80, start goes back
    // to the blank, whose length 1 is not the 2 bytes stepped over, so trimming stops and the
    // stray byte stays.
    if (start < begin || space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = decode_utf8(text, at);
    if (!c.valid) return false;
    at += c.length;
  }
  return true;
}

bool is_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

bool is_blank(std::string_view text) {
  return trim_ws(text).empty();
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow wraps silently. With value
    // 1844674407370955161 a digit 5 still passes and gives the maximum, while a digit 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = ascii_lower(ch);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

namespace {

using Utf8CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t,
                                    UErrorCode*);

// ICU's full case mapping with the root locale; `fallback` when ICU fails.
std::string map_case(std::string_view text, Utf8CaseMapping mapping,
                     std::string (*fallback)(std::string_view)) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return fallback(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions return at once when the status already holds an error, so the overflow of the
    // first attempt must be cleared.
    status = U_ZERO_ERROR;
    const auto written = mapping(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                 text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length needed, so the second attempt has exactly enough
      // room; the missing terminator is then only a warning.
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return fallback(text);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToLower, &to_ascii_lower);
}

std::string unicode_upper(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToUpper, &to_ascii_upper);
}

std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
  const auto c = decode_utf8(text, at);
  // decode_utf8 may report a longer ill-formed span: E2 82 at the end of the text gives 2, here 1,
  // so the 82 is read next as a character of its own.
  if (!c.valid) return {0xFFFD, 1};
  return {c.code_point, c.length};
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the slash. The result is not scanned again, so "%2541"
      // becomes "%41".
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace brevano::core
