// skip_plain: the hot loop of reading and writing strings. Returns the first
// byte at or after `p` that is a quote, a backslash, a control character or
// a non-ASCII byte (or `end`), testing eight bytes at a time. It may look
// at bytes past the string's end but never past `end`.
#pragma once

#include <cstdint>
#include <cstring>

namespace brevano::json {

inline const char* skip_plain(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    // High bit of a byte set when it is below 0x20 or equal to a quote or a
    // backslash (the subtraction borrows), or non-ASCII. Borrows only spill
    // into higher bytes of a word that has a real hit, so "any" is exact.
    const std::uint64_t special =
        ((w - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes) | w) & kHighs;
    // The lowest flagged byte is always a real hit.
    if (special != 0) return p + (__builtin_ctzll(special) >> 3);
    p += 8;
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}

}  // namespace brevano::json
