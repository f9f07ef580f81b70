// SHA-256 and HMAC-SHA-256 (libsodium), written as lower-case hex.
// Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevano::core {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
// HMAC-SHA-256 with a key of any length.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}  // namespace brevano::core
