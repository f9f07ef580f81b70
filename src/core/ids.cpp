/*
 * Draws random bytes from libsodium and converts between bytes and hex text. The functions that
 * draw randomness call ensure_sodium first; the hex functions are plain computation and need no
 * set-up.
 */
#include "core/ids.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/text.hpp"

namespace brevano::core {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

void ensure_sodium() {
  // A function-local static is initialised exactly once, even under races.
  static const bool ready = [] {
    // sodium_init returns 1 when the library was already initialised, so just a negative result is
    // a failure.
    if (sodium_init() < 0) {
      std::fputs("libsodium could not be initialised\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

std::string new_uuid_hex() {
  ensure_sodium();
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // Keeps the low four bits and sets the high ones to 4: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits, so the first hex digit of this byte is 8, 9, a or b: 0xFF becomes
  // 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return hex_encode(bytes);
}

std::vector<std::uint8_t> random_bytes(std::size_t size) {
  ensure_sodium();
  std::vector<std::uint8_t> bytes(size);
  // data() of an empty vector may be null, so nothing is asked for at size 0.
  if (size != 0) randombytes_buf(bytes.data(), size);
  return bytes;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// An empty text has even length and gives an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]);
    const int low = hex_digit_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace brevano::core
