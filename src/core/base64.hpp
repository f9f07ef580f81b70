// Base64 with the standard alphabet (libsodium's codec), with the "="
// padding (MIME bodies and headers) or without it (PHC hash strings).
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevano::core {

enum class Base64Padding { With, Without };

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Padding padding);
std::string base64_encode(std::string_view bytes, Base64Padding padding);

// The bytes of `text`, or nullopt unless all of it is base64 of that form.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       Base64Padding padding);

}  // namespace brevano::core
