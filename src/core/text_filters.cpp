#include "core/text_filters.hpp"

#include "core/text.hpp"

namespace brevano::core {

namespace {

struct Character {
  std::size_t size;  // bytes
  char32_t code;     // U+FFFD for a malformed byte
};

// The character at the start of `text` (which is not empty).
Character next_character(std::string_view text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  const auto malformed = Character{1, U'\uFFFD'};
  std::size_t size;
  char32_t code;
  if (byte < 0x80) return {1, byte};
  if (byte >= 0xC2 && byte <= 0xDF) {
    size = 2;
    code = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    size = 3;
    code = byte & 0x0F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    size = 4;
    code = byte & 0x07;
  } else {
    return malformed;
  }
  if (text.size() < size || !is_valid_utf8(text.substr(0, size))) return malformed;
  for (std::size_t i = 1; i < size; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return {size, code};
}

template <class Keep>
std::string keep_if(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = next_character(text);
    if (keep(c.code)) out.append(text.substr(0, c.size));
    text.remove_prefix(c.size);
  }
  return out;
}

bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}
bool is_ascii_letter(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

// The byte length of the first `n` characters of `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < text.size(); ++i) {
    at += next_character(text.substr(at)).size;
  }
  return at;
}

}  // namespace

std::string strip_whitespace(std::string_view text) {
  return keep_if(text, [](char32_t c) { return !is_unicode_white_space(c); });
}

std::string strip_whitespace_and_dots(std::string_view text) {
  return keep_if(text, [](char32_t c) { return c != U'.' && !is_unicode_white_space(c); });
}

std::string digits_only(std::string_view text) {
  return keep_if(text, is_ascii_digit);
}

std::string alphanumeric_only(std::string_view text) {
  return keep_if(text, [](char32_t c) { return is_ascii_digit(c) || is_ascii_letter(c); });
}

std::string first_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, prefix_bytes(text, n)));
}

std::string chars_after(std::string_view text, std::size_t n) {
  return std::string(text.substr(prefix_bytes(text, n)));
}

}  // namespace brevano::core
