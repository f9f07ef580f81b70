// An image as a PDF image object carries it: its size in pixels, how a
// reader decodes the stream, and the stream itself. A logo is made into one
// once (logo_cache.hpp) and every PDF that shows it writes the same stream.
//
// A PdfImage is a plain value, read-only once made, so one may be shared by
// renders on several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brevano::documents {

struct PdfImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The image dictionary's entries for decoding the stream: its colour
  // space, bits per component, filter and the filter's parameters.
  std::string encoding;
  std::string stream;
};

// The image a PNG or JPEG file makes, as decode_image reads it. A JPEG that
// every PDF reader decodes as libjpeg did is carried as the file itself,
// once a whole decode has found neither an error nor a warning in it;
// anything else goes in as its RGB
// samples, compressed with zlib. Nothing when the file makes no image
// (decode_image: not PNG or JPEG, damaged, or too large). Fails (Internal)
// only when compressing fails.
core::Result<std::optional<PdfImage>> make_pdf_image(std::string_view file);

}  // namespace brevano::documents
