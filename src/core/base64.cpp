/*
 * Converts bytes to base64 text and back through libsodium, with both directions mapping the
 * padding choice to a codec variant in one helper. Nothing is kept between calls, and each
 * direction runs ensure_sodium before it uses the codec.
 */
#include "core/base64.hpp"

#include <sodium.h>

#include "core/ids.hpp"

namespace brevano::core {

namespace {

int variant_of(Base64Padding padding) {
  return padding == Base64Padding::With ? sodium_base64_VARIANT_ORIGINAL
                                        : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Padding padding) {
  ensure_sodium();
  const int variant = variant_of(padding);
  // The length macro counts a terminating NUL: one byte with padding gives 5, cut to 4 characters
  // below.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string base64_encode(std::string_view bytes, Base64Padding padding) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                       padding);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       Base64Padding padding) {
  ensure_sodium();
  std::vector<std::uint8_t> bytes(text.size() * 3 / 4 + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium also reports success when it stops early at a foreign
  // character. Without the second check "QUJD!" would decode as "ABC".
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, variant_of(padding)) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace brevano::core
