// Logo images decoded before they reach the PDF writer, as plain 8-bit RGB
// samples that libpng or libjpeg produced here (a 16-bit PNG's samples
// taken as encoded, as an 8-bit one's are, unless it names another gamma;
// a JPEG's four inks made RGB here, naively): a file that they refuse, or
// an oversized one, is refused here; a JPEG that libjpeg reads through
// with warnings is drawn as libjpeg decodes it, never carried as it is. The
// coded data of a PNG or a JPEG as a PDF reader takes them, for a logo
// that need not be drawn from its samples. And the size that an image's
// header names, read from the header alone, so that an oversized logo is
// refused before it is stored.
//
// Pure functions over the caller's bytes; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "documents/page_allocator.hpp"

namespace brevano::documents {

// The most pixels a logo may have. It is drawn 45 mm wide, where 2,000
// pixels across already give over 1,100 dots per inch, and every render would
// otherwise pay for the pixels: decoded, they take 3 bytes each.
inline constexpr std::uint64_t kMaxLogoPixels = 4'000'000;

// Whether an image of this size has more pixels than a logo may have.
inline bool over_pixel_cap(std::uint64_t width, std::uint64_t height) {
  return width * height > kMaxLogoPixels;
}

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The width and height that a PNG's IHDR chunk or a JPEG's first frame
// header (SOF0 to SOF15) names, read from those few bytes alone: nothing
// else of the file is looked at, so the file may be a header and nothing
// more. Nothing when the bytes are neither, or the header is not there
// whole.
std::optional<ImageSize> read_image_size(std::string_view bytes);

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width × height × 3 bytes, rows top to bottom; transparency is flattened
  // onto white. In pages of their own, given back to the system when freed.
  PageBytes samples;
  // For a JPEG that a PDF can carry as it is, because every PDF reader
  // decodes it as libjpeg did here (Huffman-coded, 8-bit samples, grey,
  // YCbCr, or four inks: CMYK or YCCK) and libjpeg decoded it whole without
  // an error or a warning: its components, 1, 3 or 4. 0 for a PNG and any
  // other JPEG.
  int jpeg_components = 0;
  // Its four inks are stored inverted, as Adobe's software stores them: the
  // file carries Adobe's marker (APP14), and a reader is to invert them
  // back.
  bool jpeg_inverted = false;
};

// The compressed samples of a PNG as a PDF reader can take them, with
// FlateDecode's PNG predictors: its IDAT chunks joined, and the colours of
// a pixel (1 grey, 3 RGB).
struct PngData {
  int colours = 0;
  std::string deflated;
};

// The PNG's own compressed samples, when a PDF reader decodes them to what
// decode_image makes of the file: 8-bit grey or RGB, not interlaced, and
// no chunk but the few known to leave libpng's samples as the file's rows
// (text, time, resolution, background, primaries, and a gamma of sRGB's),
// so no transparency and no other gamma. The data are inflated once here to
// check that they hold the image's rows, each after a PNG filter type, and
// nothing beyond. Nothing for any other file; meant for one that
// decode_image has read.
std::optional<PngData> png_data_as_is(std::string_view file);

// A PNG's compressed image data, whatever its form: its IDAT chunks joined
// (one zlib stream), and the bytes its image's rows take inflated (each
// row, of each Adam7 pass when interlaced, after its filter type), beyond
// which anything they inflate to is no part of the image.
struct PngImageData {
  std::string deflated;
  std::uint64_t inflated = 0;
};

// The image data of a PNG, whatever its other chunks are (those up to
// IEND, or to the first that does not read whole); nothing for a file
// that is not a PNG. Meant for one that decode_image has read.
std::optional<PngImageData> png_image_data(std::string_view file);

// A JPEG that every PDF reader decodes whole, written here again from the
// coefficients libjpeg reads from a file: one sequential Huffman-coded
// scan with tables made for it, the file's frame (size, sampling,
// quantisation) and colours kept. libjpeg reads the coefficients through
// the damage decode_image reads through, what is missing filled as there,
// and they are written as they are: a reader decodes the very samples that
// decode_image makes of the file, and the JPEG weighs about what the file
// does. Adobe's marker is kept on four inks as the file has it.
struct RewrittenJpeg {
  // 1 grey, 3: YCbCr, or R, G and B themselves (`rgb`), which a reader
  // must not take for YCbCr as it does by default; or 4 inks, CMYK or YCCK,
  // stored inverted (`inverted`) when the file carries Adobe's marker.
  int components = 0;
  bool rgb = false;
  bool inverted = false;
  std::string file;
};

// The JPEG `file` written again, written only until it reaches `limit`
// bytes. Nothing for a file that is not a JPEG of 8-bit grey, YCbCr, RGB,
// CMYK or YCCK samples that libjpeg reads, or is too large (as
// decode_image judges), whose coefficients lie beyond what a Huffman-coded
// JPEG holds (as libjpeg may read them past damage in arithmetic-coded
// data), or that reaches `limit` bytes. Meant for one that decode_image
// has read.
std::optional<RewrittenJpeg> rewritten_jpeg(std::string_view file, std::size_t limit);

// The format is recognised from the bytes (PNG or JPEG signature). Nothing
// for anything else: unknown, corrupt, truncated or empty data, a zero
// width or height, or an image above 10,000 pixels on a side or over the
// logo's pixel cap (judged from the header, before any sample is made). A
// JPEG whose coded data are damaged or cut short, which libjpeg reads
// through with warnings, decodes with the missing part grey; a progressive
// one missing its last scans decodes as its coefficients read so far show,
// unsmoothed.
std::optional<RgbImage> decode_image(std::string_view bytes);

}  // namespace brevano::documents
