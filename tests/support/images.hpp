// Images for tests: small whole PNG and JPEG files made with libpng and
// libjpeg, and files that are nothing but their header (a PNG's signature
// and IHDR chunk with its checksum right, or a JPEG's start marker and frame
// header): a few dozen bytes that name any width and height, for the checks
// that read the header alone, with nothing in them to decode. Besides,
// photograph-like PNGs and JPEGs, PNGs crafted to weigh far more as pixels
// than as a file, a PNG padded with a chunk or within its compressed data,
// JPEGs of noise, and JPEGs of four inks (CMYK) as a print studio
// delivers them.
#pragma once

// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevano::testing {

// The CRC-32 of PNG chunks (ISO 3309), over a chunk's type and data.
inline std::uint32_t png_crc(const std::string& bytes, std::size_t from, std::size_t to) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xffffffffu;
}

inline void append_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

// The IHDR's width (bytes 16 to 19 of a PNG) set to a new value, with the
// chunk's checksum made right again, so only the width is wrong.
inline std::string png_with_width(std::string bytes, std::uint32_t width) {
  for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<char>(width >> (24 - 8 * i));
  const std::uint32_t crc = png_crc(bytes, 12, 29);
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return bytes;
}

// An 8-bit RGB PNG's signature and IHDR chunk.
inline std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  append_be32(out, 13);
  out += "IHDR";
  append_be32(out, width);
  append_be32(out, height);
  out += std::string("\x08\x02\x00\x00\x00", 5);
  append_be32(out, png_crc(out, 12, out.size()));
  return out;
}

// A JPEG's start marker, an APP0 segment, and the frame header `frame`
// (0xc0 baseline, 0xc2 progressive, ...) of three 8-bit components.
inline std::string jpeg_header_only(std::uint16_t width, std::uint16_t height,
                                    unsigned char frame = 0xc0) {
  std::string out("\xff\xd8", 2);
  out += std::string("\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  out += '\xff';
  out += static_cast<char>(frame);
  out += std::string("\x00\x11\x08", 3);
  out += static_cast<char>(height >> 8);
  out += static_cast<char>(height & 0xff);
  out += static_cast<char>(width >> 8);
  out += static_cast<char>(width & 0xff);
  out += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return out;
}

// A PNG of the given size, every pixel the one colour.
inline std::string make_png(int width, int height, std::uint8_t r = 200, std::uint8_t g = 30,
                            std::uint8_t b = 30) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> samples;
  for (int i = 0; i < width * height; ++i) samples.insert(samples.end(), {r, g, b});
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, nullptr);
  out.resize(size);
  png_image_free(&image);
  return out;
}

// How png_of writes its image: the colour type (PNG_COLOR_TYPE_RGB, _GRAY,
// _GRAY_ALPHA or _RGB_ALPHA), the row filters libpng may choose from (its
// own choice when none are given), Adam7 interlacing, a gAMA chunk, and
// the bits of a sample (8 or 16).
struct PngForm {
  int colour_type = PNG_COLOR_TYPE_RGB;
  std::optional<int> filters;
  bool interlaced = false;
  std::optional<png_fixed_point> gamma;
  int depth = 8;
};

inline void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// A PNG of the given size and form, each row's samples written by
// fill(row, y) (as many per pixel as the colour type has channels, a
// 16-bit one in two bytes, the high one first). Rows are written one at a
// time, so that the caller never holds the image's samples; an interlaced
// image asks for each row once per pass.
template <class Fill>
std::string png_of(int width, int height, const PngForm& form, Fill fill) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_png_bytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               form.depth, form.colour_type,
               form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (form.filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, *form.filters);
  if (form.gamma) png_set_gAMA_fixed(png, info, *form.gamma);
  png_write_info(png, info);
  const int passes = form.interlaced ? png_set_interlace_handling(png) : 1;
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      fill(row, y);
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The same noise for the same value at every call: a 32-bit mix of it.
inline std::uint32_t noise_of(std::uint32_t value) {
  value ^= value >> 16;
  value *= 0x7feb352du;
  value ^= value >> 15;
  value *= 0x846ca68bu;
  return value ^ (value >> 16);
}

// Colour c of pixel (x, y) of an image `width` wide that compresses like a
// photograph: soft waves of colour with a grain of a few levels.
inline std::uint8_t photo_sample(int x, int y, int c, int width) {
  const double wave =
      127 + 80 * std::sin(x * 0.013 + c) * std::cos(y * 0.009 - c) + 30 * std::sin((x + y) * 0.05);
  const auto grain =
      static_cast<int>(noise_of(static_cast<std::uint32_t>((y * width + x) * 3 + c)) % 11);
  return static_cast<std::uint8_t>(std::clamp(int(wave) + grain - 5, 0, 255));
}

// A PNG of the given form that compresses like a photograph, and with an
// alpha channel a round vignette, opaque in the middle and fading to clear
// towards the corners.
inline std::string photo_png(int width, int height, const PngForm& form) {
  const int colours = form.colour_type == PNG_COLOR_TYPE_GRAY ? 1 : 3;
  const int channels = form.colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colours;
  return png_of(width, height, form, [&](std::vector<png_byte>& row, int y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < colours; ++c) row[x * channels + c] = photo_sample(x, y, c, width);
      if (channels == 4) {
        const double from_middle = std::hypot(x - width / 2.0, y - height / 2.0) / (height / 2.0);
        row[x * 4 + 3] = static_cast<png_byte>(std::clamp(int((1.2 - from_middle) * 600), 0, 255));
      }
    }
  });
}

// An interlaced RGB PNG crafted to weigh far more in any encoding of its
// whole image than as a file. Each of its seven Adam7 passes is a picture
// whose first row is noise and every row after it the row above plus one,
// which PNG's Up filter makes rows of ones; the whole image, the passes'
// pixels side by side, is noise to every filter of its rows. The first
// `crafted_rows` rows are so, the rest white.
inline std::string adam7_rising_rows_png(int width, int height, int crafted_rows) {
  // Each pass's first column and row and its steps across and down.
  constexpr int kFrom[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  constexpr int kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  PngForm form;
  form.interlaced = true;
  form.filters = PNG_FILTER_UP;
  return png_of(width, height, form, [&](std::vector<png_byte>& row, int y) {
    for (int x = 0; x < width; ++x) {
      int pass = 6;
      while (x % kStep[pass][0] != kFrom[pass][0] || y % kStep[pass][1] != kFrom[pass][1]) --pass;
      // The pass's own sample: its column's noise, risen by its row.
      const auto sample = static_cast<std::uint32_t>(pass << 24 | x / kStep[pass][0] * 3);
      const int pass_row = y / kStep[pass][1];
      for (std::uint32_t c = 0; c < 3; ++c) {
        row[x * 3 + c] =
            y < crafted_rows ? static_cast<png_byte>(noise_of(sample + c) + pass_row) : 255;
      }
    }
  });
}

// An opaque RGBA PNG written with PNG's Up filter alone, each row the row
// above plus a pattern of seven values that repeats along the row's bytes:
// the file holds rows of that pattern, while a chooser of filters that
// weighs each row's filtered bytes (as libpng's writer does) takes another
// filter, under which the rows are noise.
inline std::string up_pattern_alpha_png(int width, int height) {
  constexpr std::uint8_t kPattern[7] = {101, 154, 117, 139, 108, 147, 126};
  PngForm form;
  form.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  form.filters = PNG_FILTER_UP;
  return png_of(width, height, form, [&](std::vector<png_byte>& row, int y) {
    for (std::size_t at = 0; at < row.size(); ++at) {
      row[at] = at % 4 == 3 ? 255
                            : static_cast<png_byte>(noise_of(static_cast<std::uint32_t>(at)) +
                                                    y * kPattern[at % 7]);
    }
  });
}

// A PNG's chunk of `type` holding `data`, as the file writes it.
inline std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  out += type;
  out += data;
  append_be32(out, png_crc(out, 4, out.size()));
  return out;
}

// The PNG with a chunk of `type` and `data` put in before its IEND chunk
// (the last 12 bytes).
inline std::string png_with_chunk(const std::string& png, std::string_view type,
                                  std::string_view data) {
  return png.substr(0, png.size() - 12) + png_chunk(type, data) + png.substr(png.size() - 12);
}

// The PNG with its compressed data (its IDAT chunks joined, one zlib
// stream) padded after the stream's header with `blocks` empty stored
// blocks, and written as one IDAT: the same pixels, 5 bytes more per block.
inline std::string png_with_padded_data(const std::string& png, std::size_t blocks) {
  std::string head, data;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(png[at + i]);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IDAT") data += png.substr(at + 8, length);
    if (type == "IEND") break;
    if (type != "IDAT") head += png.substr(at, 12 + std::size_t{length});
    at += 12 + std::size_t{length};
  }
  // A stored block that is not the last: its header bits and the byte's
  // rest, then a length of 0 and its complement.
  std::string padding;
  for (std::size_t i = 0; i < blocks; ++i) padding += std::string("\x00\x00\x00\xff\xff", 5);
  const std::string padded = data.substr(0, 2) + padding + data.substr(2);
  return png.substr(0, 8) + head + png_chunk("IDAT", padded) + png.substr(png.size() - 12);
}

// How make_jpeg codes its image: Huffman-coded YCbCr unless told otherwise;
// Rgb codes the RGB samples themselves, without the transform to YCbCr.
// The last three code four inks (cyan, magenta, yellow and black): Cmyk
// as Adobe's software writes them, with its marker (APP14) and each ink
// stored inverted; Ycck the same, transformed to YCCK; CmykUnmarked
// without the marker, each ink stored as it is.
enum class JpegCoding { Baseline, Progressive, Arithmetic, Grey, Rgb, Cmyk, Ycck, CmykUnmarked };
using Colour = std::array<std::uint8_t, 3>;
// Cyan, magenta, yellow and black, 255 full.
using Inks = std::array<std::uint8_t, 4>;

// The components of a coding's samples.
inline int components_of(JpegCoding coding) {
  switch (coding) {
    case JpegCoding::Grey:
      return 1;
    case JpegCoding::Cmyk:
    case JpegCoding::Ycck:
    case JpegCoding::CmykUnmarked:
      return 4;
    default:
      return 3;
  }
}

// A JPEG of the given size at `quality` (libjpeg's 1 to 100), each row's
// samples written by fill(row, y): RGB, grey for JpegCoding::Grey, or the
// inks for a four-ink coding (inverted here where Adobe's marker says so:
// libjpeg writes the marker but leaves the inverting to its caller).
template <class Fill>
std::string jpeg_of(int width, int height, JpegCoding coding, int quality, Fill fill) {
  const int components = components_of(coding);
  const bool inverted = coding == JpegCoding::Cmyk || coding == JpegCoding::Ycck;
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&info);
  if (coding == JpegCoding::Rgb) jpeg_set_colorspace(&info, JCS_RGB);
  if (coding == JpegCoding::Ycck) jpeg_set_colorspace(&info, JCS_YCCK);
  if (coding == JpegCoding::CmykUnmarked) info.write_Adobe_marker = FALSE;
  jpeg_set_quality(&info, quality, TRUE);
  if (coding == JpegCoding::Progressive) jpeg_simple_progression(&info);
  info.arith_code = coding == JpegCoding::Arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * components);
  while (info.next_scanline < info.image_height) {
    fill(row, static_cast<int>(info.next_scanline));
    if (inverted) {
      for (auto& ink : row) ink = static_cast<unsigned char>(255 - ink);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

// A JPEG of the given size that compresses like a photograph, as
// photo_png's samples do (RGB, or grey for JpegCoding::Grey).
inline std::string photo_jpeg(int width, int height, JpegCoding coding, int quality) {
  const int colours = coding == JpegCoding::Grey ? 1 : 3;
  return jpeg_of(width, height, coding, quality, [&](std::vector<unsigned char>& row, int y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < colours; ++c) row[x * colours + c] = photo_sample(x, y, c, width);
    }
  });
}

// A JPEG of noise, every sample its own: coded data as dense as a JPEG's
// get, whose samples any other encoding makes many times heavier.
inline std::string noise_jpeg(int width, int height, JpegCoding coding, int quality) {
  return jpeg_of(width, height, coding, quality, [](std::vector<unsigned char>& row, int y) {
    for (std::size_t at = 0; at < row.size(); ++at) {
      row[at] =
          static_cast<unsigned char>(noise_of(static_cast<std::uint32_t>(y * row.size() + at)));
    }
  });
}

// A JPEG of the given size, a horizontal grey gradient unless a colour is
// given, at libjpeg's default quality.
inline std::string make_jpeg(int width, int height, JpegCoding coding = JpegCoding::Baseline,
                             std::optional<Colour> colour = std::nullopt) {
  const std::size_t components = coding == JpegCoding::Grey ? 1 : 3;
  return jpeg_of(width, height, coding, 75, [&](std::vector<unsigned char>& row, int) {
    for (std::size_t at = 0; at < row.size(); ++at) {
      row[at] =
          colour ? (*colour)[at % 3] : static_cast<unsigned char>(at / components * 255 / width);
    }
  });
}

// A JPEG of four inks (JpegCoding::Cmyk, Ycck or CmykUnmarked) of the
// given size, its left half `left`, its right half `right`, each ink of
// each pixel off by a grain of up to `grain` either way.
inline std::string inks_jpeg(int width, int height, JpegCoding coding, int quality, Inks left,
                             Inks right, int grain = 0) {
  return jpeg_of(width, height, coding, quality, [&](std::vector<unsigned char>& row, int y) {
    for (int x = 0; x < width; ++x) {
      const Inks& inks = x < width / 2 ? left : right;
      for (int c = 0; c < 4; ++c) {
        const auto at = static_cast<std::uint32_t>((y * width + x) * 4 + c);
        const int off = grain == 0 ? 0 : static_cast<int>(noise_of(at) % (2 * grain + 1)) - grain;
        row[x * 4 + c] = static_cast<unsigned char>(std::clamp(inks[c] + off, 0, 255));
      }
    }
  });
}

}  // namespace brevano::testing
