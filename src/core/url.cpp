/*
 * Percent-encodes text byte by byte, so a multi-byte character becomes one escape for each of its
 * bytes.
 */
#include "core/url.hpp"

namespace brevano::core {

namespace {

bool stays_in_segment(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kLiteral = "-._~!$&'()*+,;=:@";
  return kLiteral.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that the shift below stays within the 16 digits of kHex: 0xC3 gives C and 3,
    // while a negative char would index before it.
    const auto c = static_cast<unsigned char>(ch);
    if (stays_in_segment(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace brevano::core
