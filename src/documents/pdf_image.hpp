// An image as a PDF image object carries it: its size in pixels, how a
// reader decodes the stream, and the stream itself. A logo is made into one
// once (logo_cache.hpp) and every PDF that shows it writes the same stream;
// one that would weigh far more than its file is not made into one.
//
// A PdfImage is a plain value, read-only once made, so one may be shared by
// renders on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// What a logo file gives the PDFs.
struct PreparedLogo {
  // The image they draw; null when the file makes none, or is too heavy.
  std::shared_ptr<const PdfImage> image;
  // The file's lightest encoding would outweigh its bound (below): refused
  // at upload, left out of the PDFs.
  bool too_heavy = false;
};

// A logo may weigh in a PDF at most 4 times what its image data weigh,
// plus 1 MiB. A PNG's image data are its IDAT data, counted as the fewer of
// their own bytes and what they take compressed here again (no further
// than the image's rows), so that other chunks, padding within the zlib
// stream or data left uncompressed buy no room; a JPEG's are its file.
// PNGs as common writers make them (alpha, interlacing, palettes, depths
// below 8 included) weigh at most about twice their image data here, a
// JPEG about its file, and the allowance keeps every logo of 1 MiB or
// less; only a PNG crafted to compress under row filters or an interlacing
// that no encoding of the whole image replays goes beyond, or a JPEG drawn
// from its samples because libjpeg reads its coefficients, past damage, as
// more than a Huffman-coded JPEG holds.
inline constexpr std::size_t kLogoWeightFactor = 4;
inline constexpr std::size_t kLogoWeightAllowance = std::size_t{1} << 20;

// The one judge of a logo file, for its upload and for the PDFs: the image
// it makes, as decode_image reads it. A JPEG that every PDF reader decodes
// as libjpeg did is carried as the file itself, once a whole decode has
// found neither an error nor a warning in it; one of four inks (CMYK or
// YCCK) as DeviceCMYK, the reader told to invert the inks back when the
// file carries Adobe's marker. Anything else goes in as the smallest of:
// the file's coded data where a reader takes them (a PNG's own compressed
// data as they are, png_data_as_is; a JPEG written again from the
// coefficients libjpeg reads, rewritten_jpeg, when it is damaged or cut
// short, arithmetic-coded, or RGB without the colour transform, its inks
// told as the file's are); the samples compressed with zlib, each row
// filtered as PNG filters rows; and the samples compressed as they are.
// The samples are RGB, a JPEG's inks made so naively: whichever encoding
// wins, a reader shows the inks' colours to that conversion's precision.
// Each is given up once it grows as large as the best before it or beyond
// the logo's bound, and a logo none of them keeps within its bound is too
// heavy. No image when the file makes none (decode_image: not PNG or JPEG,
// damaged, or too large). Fails (Internal) only when compressing fails.
core::Result<PreparedLogo> prepare_logo(std::string_view file);

}  // namespace brevano::documents
