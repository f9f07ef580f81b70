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
// once a whole decode has found neither an error nor a warning in it.
// Anything else goes in compressed with zlib, in the smallest of: a PNG's
// own compressed data where a reader takes them as they are
// (png_data_as_is), the samples with each row filtered as PNG filters
// rows, and the samples as they are. So a logo costs a PDF about what its
// file weighs, and never more than its samples plainly compressed. Nothing
// when the file makes no image (decode_image: not PNG or JPEG, damaged, or
// too large). Fails (Internal) only when compressing fails.
core::Result<std::optional<PdfImage>> make_pdf_image(std::string_view file);

}  // namespace brevano::documents
