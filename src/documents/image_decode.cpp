#include "documents/image_decode.hpp"

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace brevano::documents {

namespace {

constexpr std::uint32_t kMaxSide = 10'000;
constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool acceptable_size(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         !over_pixel_cap(width, height);
}

bool is_png(std::string_view bytes) {
  return bytes.size() >= sizeof kPngSignature &&
         std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

bool is_jpeg(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xff &&
         static_cast<unsigned char>(bytes[1]) == 0xd8 &&
         static_cast<unsigned char>(bytes[2]) == 0xff;
}

std::uint32_t big_endian(std::string_view bytes, std::size_t at, int length) {
  std::uint32_t value = 0;
  for (int i = 0; i < length; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// IHDR is the first chunk of every PNG: its length (13) and type follow the
// signature, then the width and the height.
std::optional<ImageSize> png_size(std::string_view bytes) {
  if (bytes.size() < 24 || big_endian(bytes, 8, 4) != 13 || bytes.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  return ImageSize{big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
}

// The segments from the start marker on, each a marker and a length, until
// the first frame header, whose height and width follow its precision.
// Bytes between segments are passed over up to the next marker as libjpeg
// passes over them (fill bytes, and a 0xff followed by a zero); the image
// data (SOS) or the end (EOI) before any frame header ends the search.
std::optional<ImageSize> jpeg_size(std::string_view bytes) {
  std::size_t at = 2;
  while (true) {
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) != 0xff) ++at;
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xff) ++at;
    if (at >= bytes.size()) return std::nullopt;
    const auto marker = static_cast<unsigned char>(bytes[at++]);
    if (marker == 0xd9 || marker == 0xda) return std::nullopt;
    // No marker (a stuffed zero), or one without a segment: the restart
    // markers and TEM.
    if (marker == 0x00 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) continue;
    if (at + 2 > bytes.size()) return std::nullopt;
    const std::uint32_t length = big_endian(bytes, at, 2);
    // SOF0 to SOF15, apart from DHT (C4), JPG (C8) and DAC (CC).
    const bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (length < 7 || at + 7 > bytes.size()) return std::nullopt;
      return ImageSize{big_endian(bytes, at + 5, 2), big_endian(bytes, at + 3, 2)};
    }
    if (length < 2) return std::nullopt;
    at += length;
  }
}

std::optional<RgbImage> decode_png(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    png_image_free(&image);
    return std::nullopt;
  }
  if (!acceptable_size(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGB;
  // Without a gamma of its own, libpng takes a 16-bit file's samples for
  // linear light and brightens them on the way to 8 bits; they are encoded
  // values, as an 8-bit file's are, and are drawn so.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  RgbImage out;
  out.width = image.width;
  out.height = image.height;
  out.samples.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  png_color white{255, 255, 255};
  // The simplified reader composes an alpha channel onto the background.
  if (!png_image_finish_read(&image, &white, out.samples.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  png_image_free(&image);
  return out;
}

// Calls visit(type, data) for each chunk of a PNG after its IHDR, up to
// IEND: true when the chunks read whole up to IEND and visit took each one
// (it returns false to stop).
template <class Visit>
bool each_chunk(std::string_view file, Visit visit) {
  if (!png_size(file) || file.size() < 33) return false;
  // Each chunk: its length, type, data and checksum.
  for (std::size_t at = 33; at + 12 <= file.size();) {
    const std::uint32_t length = big_endian(file, at, 4);
    if (length > file.size() - at - 12) return false;
    const std::string_view type = file.substr(at + 4, 4);
    if (type == "IEND") return true;
    if (!visit(type, file.substr(at + 8, length))) return false;
    at += 12 + std::size_t{length};
  }
  return false;
}

// The bytes a PNG's image data inflate to, from its IHDR: each row, of
// each Adam7 pass when interlaced, after its filter type.
std::uint64_t filtered_size(std::string_view file) {
  const std::uint64_t width = big_endian(file, 16, 4), height = big_endian(file, 20, 4);
  const auto depth = static_cast<unsigned char>(file[24]);
  const auto colour_type = static_cast<unsigned char>(file[25]);
  // Channels by colour type: grey, -, RGB, palette, grey and alpha, -, RGBA.
  constexpr unsigned kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  const std::uint64_t bits = depth * (colour_type < 7 ? kChannels[colour_type] : 0);
  const auto rows = [&](std::uint64_t columns, std::uint64_t count) {
    return columns == 0 ? 0 : count * (1 + (columns * bits + 7) / 8);
  };
  if (static_cast<unsigned char>(file[28]) == 0) return rows(width, height);
  // Each pass's first column and row, and its steps across and down.
  constexpr unsigned kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t size = 0;
  for (const auto& [x, y, across, down] : kPasses) {
    const auto count = [](std::uint64_t extent, unsigned from, unsigned step) {
      return extent > from ? (extent - from + step - 1) / step : 0;
    };
    size += rows(count(width, x, across), count(height, y, down));
  }
  return size;
}

// The chunks after IHDR that leave libpng's samples as the file's rows:
// text, time, resolution, a background (drawn on only with transparency),
// the sRGB mark, and the primaries (used only to turn colour grey).
bool harmless_chunk(std::string_view type) {
  for (const std::string_view known :
       {"tEXt", "zTXt", "iTXt", "tIME", "pHYs", "bKGD", "sRGB", "cHRM"}) {
    if (type == known) return true;
  }
  return false;
}

// libpng takes a gamma within 5 % of sRGB's (1 / 2.2) for sRGB's itself;
// this takes one within 1 %.
bool srgb_gamma(std::uint32_t gamma) {
  return gamma >= 45'000 && gamma <= 45'910;
}

// That `deflated` is one zlib stream that inflates to `rows` rows of
// `row_bytes` bytes, each after a PNG filter type (0 to 4), and ends with
// the data.
bool holds_rows(const std::string& deflated, std::size_t rows, std::size_t row_bytes) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  const std::size_t stride = row_bytes + 1;
  const std::size_t expected = rows * stride;
  std::size_t seen = 0;
  bool filters_known = true;
  Bytef piece[16384];
  int status = Z_OK;
  while (status == Z_OK && seen <= expected && filters_known) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    status = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = sizeof piece - z.avail_out;
    for (std::size_t at = (stride - seen % stride) % stride; at < got; at += stride) {
      filters_known = filters_known && piece[at] <= 4;
    }
    seen += got;
  }
  inflateEnd(&z);
  return status == Z_STREAM_END && z.avail_in == 0 && seen == expected && filters_known;
}

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back into decode_jpeg_into. Only C objects live between the
// setjmp and a jump, so no destructor is skipped.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->jump, 1);
}

// A damaged or truncated stream is only a warning to libjpeg (the missing
// part is grey): counted, as libjpeg's own handler counts it, not printed.
void jpeg_count_warning(j_common_ptr info, int level) {
  if (level < 0) ++info->err->num_warnings;
}
void jpeg_no_output(j_common_ptr) {}

// Whether libjpeg reads the JPEG as four inks: CMYK, or YCCK made of them.
bool has_inks(const jpeg_decompress_struct& info) {
  return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// A row of inks (cyan, magenta, yellow and black) as RGB, naively, as
// no colour profile is at hand: each ink takes away its share of the light
// that it absorbs, black of all three, so red is (255 - C)(255 - K) / 255.
// `inverted`: each ink stored as 255 less it, as Adobe's software stores
// them.
void inks_to_rgb(const JSAMPLE* inks, std::uint8_t* rgb, std::size_t pixels, bool inverted) {
  for (std::size_t i = 0; i < pixels; ++i, inks += 4, rgb += 3) {
    const auto left = [&](int ink) { return inverted ? inks[ink] : 255 - inks[ink]; };
    for (int colour = 0; colour < 3; ++colour) {
      rgb[colour] = static_cast<std::uint8_t>((left(colour) * left(3) + 127) / 255);
    }
  }
}

// Fills `out` (already empty) or returns false. `out` is allocated before
// the rows are read, outside the reach of a jump; a row of inks is
// libjpeg's own, freed with it.
bool decode_jpeg_into(std::string_view bytes, RgbImage& out) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_count_warning;
  error.manager.output_message = jpeg_no_output;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
      !acceptable_size(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg makes no RGB of inks: they are read as they are and made RGB
  // here.
  const bool inks = info.num_components == 4 && has_inks(info);
  info.out_color_space = inks ? JCS_CMYK : JCS_RGB;
  // Smoothing would make up coefficients that the missing scans of a
  // progressive JPEG cut short leave out: the samples are those of the
  // coefficients read, as the JPEG written again from them shows.
  info.do_block_smoothing = FALSE;
  jpeg_start_decompress(&info);
  if (info.output_components != (inks ? 4 : 3) ||
      !acceptable_size(info.output_width, info.output_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  out.width = info.output_width;
  out.height = info.output_height;
  // Arithmetic coding and 12-bit samples are beyond what a PDF reader must
  // decode, and other colour spaces would need a transform of their own.
  const bool embeddable =
      !info.arith_code && info.data_precision == 8 &&
      ((info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE) ||
       (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) || inks);
  out.samples.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  JSAMPARRAY ink_row = inks ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info),
                                                        JPOOL_IMAGE, out.width * 4, 1)
                            : nullptr;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row =
        out.samples.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
    if (!inks) {
      jpeg_read_scanlines(&info, &row, 1);
      continue;
    }
    jpeg_read_scanlines(&info, ink_row, 1);
    inks_to_rgb(ink_row[0], row, out.width, info.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&info);
  // A stream with a warning decodes here with its damage made grey, and
  // another reader might make something else of it, or nothing: only its
  // samples are sure.
  if (embeddable && error.manager.num_warnings == 0) {
    out.jpeg_components = info.num_components;
    out.jpeg_inverted = inks && info.saw_Adobe_marker;
  }
  jpeg_destroy_decompress(&info);
  return true;
}

std::optional<RgbImage> decode_jpeg(std::string_view bytes) {
  RgbImage out;
  if (!decode_jpeg_into(bytes, out)) return std::nullopt;
  return out;
}

// libjpeg's output, piece by piece, into pages of their own; it is stopped
// through its error exit once the output reaches `limit` bytes, or cannot
// grow.
struct LimitedOutput {
  // First: libjpeg sees only it.
  jpeg_destination_mgr manager;
  PageBytes* out;
  std::size_t limit;
  std::array<JOCTET, 16384> piece;

  static LimitedOutput& of(j_compress_ptr info) {
    return *reinterpret_cast<LimitedOutput*>(info->dest);
  }
  static void start(j_compress_ptr info) {
    auto& output = of(info);
    output.manager.next_output_byte = output.piece.data();
    output.manager.free_in_buffer = output.piece.size();
  }
  // Whether the piece's first `used` bytes were added below the limit.
  bool add(std::size_t used) noexcept {
    if (out->size() + used >= limit) return false;
    try {
      out->insert(out->end(), piece.begin(), piece.begin() + used);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Keeps the piece's first `used` bytes, or jumps out.
  static void keep(j_compress_ptr info, std::size_t used) {
    if (!of(info).add(used)) (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
  }
  static boolean full(j_compress_ptr info) {
    keep(info, of(info).piece.size());
    start(info);
    return TRUE;
  }
  static void end(j_compress_ptr info) {
    keep(info, of(info).piece.size() - of(info).manager.free_in_buffer);
  }
};

// Fills `out` (empty) with the JPEG written again and `rewritten` with its
// colours, or returns false. `out` lives outside the reach of a jump.
bool rewrite_jpeg_into(std::string_view file, std::size_t limit, PageBytes& out,
                       RewrittenJpeg& rewritten) {
  // Zeroed, so that either may be destroyed before it is created.
  jpeg_decompress_struct in{};
  jpeg_compress_struct to{};
  JpegError error;
  in.err = to.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_count_warning;
  error.manager.output_message = jpeg_no_output;
  LimitedOutput output{{}, &out, limit, {}};
  output.manager.init_destination = LimitedOutput::start;
  output.manager.empty_output_buffer = LimitedOutput::full;
  output.manager.term_destination = LimitedOutput::end;
  const auto done = [&](bool written) {
    jpeg_destroy_compress(&to);
    jpeg_destroy_decompress(&in);
    return written;
  };
  if (setjmp(error.jump)) return done(false);
  jpeg_create_decompress(&in);
  jpeg_create_compress(&to);
  jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(file.data()),
               static_cast<unsigned long>(file.size()));
  if (jpeg_read_header(&in, TRUE) != JPEG_HEADER_OK ||
      !acceptable_size(in.image_width, in.image_height) || in.data_precision != 8) {
    return done(false);
  }
  const bool grey = in.num_components == 1 && in.jpeg_color_space == JCS_GRAYSCALE;
  const bool colour = in.num_components == 3 &&
                      (in.jpeg_color_space == JCS_YCbCr || in.jpeg_color_space == JCS_RGB);
  const bool inks = in.num_components == 4 && has_inks(in);
  if (!grey && !colour && !inks) return done(false);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
  // The frame as the file has it (size, sampling, quantisation, colour
  // space), in one Huffman-coded scan with tables made for it.
  jpeg_copy_critical_parameters(&in, &to);
  // libjpeg would mark every JPEG of inks with Adobe's marker, under which
  // readers take the inks as stored inverted: the marker is kept as the
  // file has it, as the inks are.
  if (inks) to.write_Adobe_marker = in.saw_Adobe_marker;
  to.arith_code = FALSE;
  to.optimize_coding = TRUE;
  to.dest = &output.manager;
  jpeg_write_coefficients(&to, coefficients);
  jpeg_finish_compress(&to);
  rewritten.components = in.num_components;
  rewritten.rgb = in.jpeg_color_space == JCS_RGB;
  rewritten.inverted = inks && in.saw_Adobe_marker;
  return done(true);
}

}  // namespace

std::optional<PngData> png_data_as_is(std::string_view file) {
  // IHDR: width, height, bit depth, colour type, compression, filter method
  // and interlacing, at 16 to 28.
  if (!png_size(file) || file.size() < 33) return std::nullopt;
  const auto depth = static_cast<unsigned char>(file[24]);
  const auto colour_type = static_cast<unsigned char>(file[25]);
  const auto interlace = static_cast<unsigned char>(file[28]);
  if (depth != 8 || (colour_type != 0 && colour_type != 2) || interlace != 0) return std::nullopt;
  PngData data;
  data.colours = colour_type == 0 ? 1 : 3;
  const bool read = each_chunk(file, [&](std::string_view type, std::string_view body) {
    if (type == "IDAT") {
      data.deflated += body;
      return true;
    }
    if (type == "gAMA") return body.size() == 4 && srgb_gamma(big_endian(body, 0, 4));
    return harmless_chunk(type);
  });
  const std::uint32_t width = big_endian(file, 16, 4), height = big_endian(file, 20, 4);
  if (!read || !holds_rows(data.deflated, height, std::size_t{width} * data.colours)) {
    return std::nullopt;
  }
  return data;
}

std::optional<PngImageData> png_image_data(std::string_view file) {
  if (!png_size(file) || file.size() < 33) return std::nullopt;
  PngImageData data;
  // Whether the chunks read whole to IEND or not, those before hold the
  // data libpng read.
  each_chunk(file, [&](std::string_view type, std::string_view body) {
    if (type == "IDAT") data.deflated += body;
    return true;
  });
  data.inflated = filtered_size(file);
  return data;
}

std::optional<RewrittenJpeg> rewritten_jpeg(std::string_view file, std::size_t limit) {
  if (!is_jpeg(file)) return std::nullopt;
  PageBytes out;
  RewrittenJpeg rewritten;
  if (!rewrite_jpeg_into(file, limit, out, rewritten)) return std::nullopt;
  rewritten.file.assign(out.begin(), out.end());
  return rewritten;
}

std::optional<ImageSize> read_image_size(std::string_view bytes) {
  if (is_png(bytes)) return png_size(bytes);
  if (is_jpeg(bytes)) return jpeg_size(bytes);
  return std::nullopt;
}

std::optional<RgbImage> decode_image(std::string_view bytes) {
  if (is_png(bytes)) return decode_png(bytes);
  if (is_jpeg(bytes)) return decode_jpeg(bytes);
  return std::nullopt;
}

}  // namespace brevano::documents
