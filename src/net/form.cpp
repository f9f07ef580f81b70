/*
 * Encodes form pairs and single query values through one shared byte encoder, so a text is spelled
 * the same way in either place.
 */
#include "net/form.hpp"

namespace brevano::net {

namespace {

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too: 0xC3
    // becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    }
  }
}

}  // namespace

std::string form_encode(std::span<const FormField> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each pair adds at least "=", so out is empty only before the first one.
    if (!out.empty()) out.push_back('&');
    append_encoded(out, name);
    out.push_back('=');
    append_encoded(out, value);
  }
  return out;
}

std::string query_value(std::string_view text) {
  std::string out;
  append_encoded(out, text);
  return out;
}

}  // namespace brevano::net
