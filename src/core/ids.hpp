// Random ids and bytes from libsodium's CSPRNG, and hex text of bytes.
// Thread-safe: libsodium is initialised once on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevano::core {

// Initialises libsodium once (thread-safe); every user of libsodium calls it
// before its first use. A process that cannot get randomness must not carry
// on handing out ids, so a failure aborts.
void ensure_sodium();

// A random version-4 UUID as 32 lower-case hex digits (no dashes).
std::string new_uuid_hex();
std::vector<std::uint8_t> random_bytes(std::size_t size);

// Lower-case hex, two digits a byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);
// Upper- or lower-case hex of even length; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace brevano::core
