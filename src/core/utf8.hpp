// UTF-8 decoding one character at a time: the one decoder behind every
// reading of UTF-8 in the code (validity checks, repair with U+FFFD, counting
// and walking characters). Strict: overlong forms, surrogates and code points
// past U+10FFFF are ill-formed. Inline because the JSON reader and writer
// call it per character. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace brevano::core {

struct Utf8Char {
  // U+FFFD when the sequence is ill-formed.
  char32_t code_point = 0;
  // Bytes taken: the character's, or for an ill-formed sequence its maximal
  // ill-formed prefix (at least 1), the span one U+FFFD replaces.
  std::size_t length = 0;
  bool valid = false;
};

// The character that starts at byte `at`, which must be inside `text`.
inline Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const std::size_t left = text.size() - at;
  const unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  // The bounds of the second byte rule out overlong forms, surrogates and
  // values past U+10FFFF before they are decoded.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= left) return {0xFFFD, i, false};
    const unsigned char next = p[i];
    const bool fits = i == 1 ? (next >= lo && next <= hi) : (next & 0xC0) == 0x80;
    if (!fits) return {0xFFFD, i, false};
    value = (value << 6) | (next & 0x3Fu);
  }
  return {value, length, true};
}

}  // namespace brevano::core
