// UTF-8 sequence checking shared by the writer and the query decoder, which
// both replace ill-formed bytes the same way.
#pragma once

namespace brevano::json::detail {

// The number of bytes at `p` that form one well-formed UTF-8 character
// (positive), or the length of the maximal ill-formed prefix to replace by
// one U+FFFD (negative).
inline int utf8_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  int n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  int i = 1;
  for (; i < n; ++i) {
    if (p + i >= end) return -i;
    const unsigned char b = p[i];
    const bool ok = i == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!ok) return -i;
  }
  return n;
}

}  // namespace brevano::json::detail
