/*
 * Cuts and filters text by walking it with next_code_point. The strip and keep functions hand
 * keep_if a test on the code point, while first_chars and chars_after share prefix_bytes, so for
 * the same `n` their results join up to the whole text.
 */
#include "core/text_filters.hpp"

#include "core/text.hpp"

namespace brevano::core {

namespace {

template <class Keep>
std::string keep_if(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto [code, size] = next_code_point(text, 0);
    // Copies the original bytes, not the decoded value, so a malformed byte that the test keeps
    // stays as it was instead of becoming U+FFFD.
    if (keep(code)) out.append(text.substr(0, size));
    text.remove_prefix(size);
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
  // The result is a character boundary and at most text.size(), so the callers' substr cannot
  // throw: for "é1" and n = 1 it is 2.
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < text.size(); ++i) {
    at += next_code_point(text, at).second;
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

std::string drop_xml_forbidden(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto [code, length] = next_code_point(text, at);
    // A real U+FFFD in the text is three bytes long and stays; one of length 1 stands for a
    // malformed byte and goes.
    const bool malformed =
        code == 0xfffd && length == 1 && static_cast<unsigned char>(text[at]) >= 0x80;
    const bool allowed = code == 0x9 || code == 0xa || code == 0xd ||
                         (code >= 0x20 && code <= 0xd7ff) || (code >= 0xe000 && code <= 0xfffd) ||
                         code >= 0x10000;
    if (allowed && !malformed) out.append(text, at, length);
    at += length;
  }
  return out;
}

}  // namespace brevano::core
