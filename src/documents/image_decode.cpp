#include "documents/image_decode.hpp"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace brevano::documents {

namespace {

constexpr std::uint32_t kMaxSide = 10'000;
constexpr std::uint64_t kMaxPixels = 40'000'000;

bool acceptable_size(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         width * height <= kMaxPixels;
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

void jpeg_silence(j_common_ptr, int) {}
void jpeg_no_output(j_common_ptr) {}

// Fills `out` (already empty) or returns false. `out` is allocated before
// the rows are read, outside the reach of a jump.
bool decode_jpeg_into(std::string_view bytes, RgbImage& out) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_silence;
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
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3 || !acceptable_size(info.output_width, info.output_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  out.width = info.output_width;
  out.height = info.output_height;
  out.samples.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row =
        out.samples.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // libjpeg only warns about a truncated or damaged stream and fills the
  // rest with grey; a logo half grey is no logo.
  const bool clean = error.manager.num_warnings == 0;
  jpeg_destroy_decompress(&info);
  return clean;
}

std::optional<RgbImage> decode_jpeg(std::string_view bytes) {
  RgbImage out;
  if (!decode_jpeg_into(bytes, out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<RgbImage> decode_image(std::string_view bytes) {
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= sizeof kPng && std::memcmp(bytes.data(), kPng, sizeof kPng) == 0) {
    return decode_png(bytes);
  }
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xff &&
      static_cast<unsigned char>(bytes[1]) == 0xd8 &&
      static_cast<unsigned char>(bytes[2]) == 0xff) {
    return decode_jpeg(bytes);
  }
  return std::nullopt;
}

}  // namespace brevano::documents
