#include "documents/image_decode.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pdf_test_support.hpp"

namespace brevano::documents {
namespace {

using testing::make_jpeg;
using testing::make_png;

struct DecodeCase {
  const char* name;
  std::string bytes;
  bool decodes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::string with_byte_flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

// The image header's width (bytes 16 to 19 of a PNG) set to a new value,
// with the header's checksum made right again, so only the width is wrong.
std::string png_with_width(std::string bytes, std::uint32_t width) {
  for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<char>(width >> (24 - 8 * i));
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return bytes;
}

TEST(ImageDecode, RecognisesAndRefusesByContent) {
  const std::string png = make_png(200, 100);
  const std::string jpeg = make_jpeg(64, 32);
  const DecodeCase cases[] = {
      {"png", png, true, 200, 100},
      {"one-pixel png", make_png(1, 1), true, 1, 1},
      {"jpeg", jpeg, true, 64, 32},
      {"empty", "", false},
      {"png signature only", png.substr(0, 8), false},
      {"png cut in half", png.substr(0, png.size() / 2), false},
      {"png image data damaged", with_byte_flipped(png, png.size() - 20), false},
      {"png header checksum wrong", with_byte_flipped(png, 20), false},
      {"png of zero width", png_with_width(png, 0), false},
      {"png wider than any logo", png_with_width(png, 20'000), false},
      {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2), false},
      {"jpeg start marker only", jpeg.substr(0, 3), false},
      {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", false},
      {"text", "not an image at all", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_image(c.bytes);
    ASSERT_EQ(image.has_value(), c.decodes);
    if (!image) continue;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->samples.size(), std::size_t{c.width} * c.height * 3);
  }
}

TEST(ImageDecode, SamplesAreRgbTopToBottomWithTransparencyOnWhite) {
  const auto red = decode_image(make_png(3, 2, 200, 30, 40));
  ASSERT_TRUE(red);
  EXPECT_EQ(red->samples[0], 200);
  EXPECT_EQ(red->samples[1], 30);
  EXPECT_EQ(red->samples[2], 40);

  // Two fully transparent pixels come out white.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_RGBA;
  const std::uint8_t rgba[] = {0, 0, 0, 0, 10, 20, 30, 0};
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr);
  std::string bytes(size, '\0');
  png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba, 0, nullptr);
  png_image_free(&image);
  const auto flattened = decode_image(bytes.substr(0, size));
  ASSERT_TRUE(flattened);
  EXPECT_EQ(flattened->samples, (std::vector<std::uint8_t>(6, 255)));

  // The gradient JPEG runs from dark on the left to light on the right.
  const auto jpeg = decode_image(make_jpeg(64, 8));
  ASSERT_TRUE(jpeg);
  EXPECT_LT(jpeg->samples[0], 40);
  EXPECT_GT(jpeg->samples[63 * 3], 200);
}

}  // namespace
}  // namespace brevano::documents
