/*
 * Computes digests and keyed digests with libsodium and hands the raw bytes to hex_encode for the
 * text forms. Each path to libsodium first goes through ensure_sodium.
 */
#include "core/hash.hpp"

#include <sodium.h>

#include <array>

#include "core/ids.hpp"

namespace brevano::core {

namespace {

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

Sha256 sha256(std::string_view data) {
  // The digest is written through a bare pointer, so a size mismatch would overrun the array; this
  // stops the build instead.
  static_assert(crypto_hash_sha256_BYTES == std::tuple_size_v<Sha256>);
  ensure_sodium();
  Sha256 digest{};
  crypto_hash_sha256(digest.data(), bytes_of(data), data.size());
  return digest;
}

std::string sha256_hex(std::string_view data) {
  return hex_encode(sha256(data));
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  ensure_sodium();
  // The streaming form accepts keys of any length (the one-shot form wants
  // exactly 32 bytes).
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, bytes_of(key), key.size());
  crypto_auth_hmacsha256_update(&state, bytes_of(message), message.size());
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The state is derived from the key, so it is wiped before its stack memory is reused.
  sodium_memzero(&state, sizeof state);
  return hex_encode(mac);
}

}  // namespace brevano::core
