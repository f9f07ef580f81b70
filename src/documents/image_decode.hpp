// Logo images decoded before they reach the PDF writer, which only ever
// sees plain 8-bit RGB samples that libpng or libjpeg produced here: a
// damaged or oversized file is refused here, never half drawn.
//
// Pure functions over the caller's bytes; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brevano::documents {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width × height × 3 bytes, rows top to bottom; transparency is flattened
  // onto white.
  std::vector<std::uint8_t> samples;
};

// The format is recognised from the bytes (PNG or JPEG signature). Nothing
// for anything else: unknown, corrupt, truncated or empty data, a zero
// width or height, or an image above 10,000 pixels on a side or 40
// megapixels (a logo never needs that, and the samples must fit in memory).
std::optional<RgbImage> decode_image(std::string_view bytes);

}  // namespace brevano::documents
