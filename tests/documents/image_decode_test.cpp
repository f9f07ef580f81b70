#include "documents/image_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf_test_support.hpp"

namespace brevano::documents {
namespace {

using brevano::testing::png_with_width;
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
      // A logo has at most 4,000,000 pixels.
      {"png at the pixel cap", make_png(2'000, 2'000), true, 2'000, 2'000},
      {"png one row over the cap", make_png(2'000, 2'001), false},
      {"jpeg over the cap", make_jpeg(4'001, 1'000), false},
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

TEST(ImageDecode, SizeIsReadFromTheHeaderAlone) {
  using brevano::testing::jpeg_header_only;
  using brevano::testing::png_header_only;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  };
  const std::string jpeg = jpeg_header_only(6'324, 1'000);
  const std::string sof = jpeg.substr(20);  // from the frame header's marker on
  const Case cases[] = {
      {"png header", png_header_only(6'324, 4'000), {{6'324, 4'000}}},
      {"whole png", make_png(200, 100), {{200, 100}}},
      {"png header cut short", png_header_only(6'324, 4'000).substr(0, 23), std::nullopt},
      {"png whose first chunk is no header", png_header_only(6'324, 4'000).replace(12, 4, "IDAT"),
       std::nullopt},
      {"baseline jpeg header", jpeg, {{6'324, 1'000}}},
      {"progressive jpeg header", jpeg_header_only(300, 65'535, 0xc2), {{300, 65'535}}},
      {"arithmetic-coded jpeg header", jpeg_header_only(7, 9, 0xc9), {{7, 9}}},
      {"whole jpeg", make_jpeg(64, 32), {{64, 32}}},
      // Stray bytes between segments, a stuffed zero and fill bytes before a
      // marker, all passed over as libjpeg passes over them.
      {"jpeg with stray and fill bytes",
       jpeg.substr(0, 20) + "junk\xff" + std::string(1, '\0') + "\xff\xff" + sof,
       {{6'324, 1'000}}},
      {"jpeg with a Huffman table first",
       jpeg.substr(0, 20) + std::string("\xff\xc4\x00\x03\x00", 5) + sof,
       {{6'324, 1'000}}},
      {"jpeg frame header cut short", jpeg.substr(0, 26), std::nullopt},
      {"jpeg image data before any frame", std::string("\xff\xd8\xff\xda\x00\x02", 6) + sof,
       std::nullopt},
      {"jpeg start marker only", "\xff\xd8\xff", std::nullopt},
      {"empty", "", std::nullopt},
      {"text", "PNG 6324 x 6324", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = read_image_size(c.bytes);
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (!size) continue;
    EXPECT_EQ(size->width, c.size->first);
    EXPECT_EQ(size->height, c.size->second);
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
  EXPECT_EQ(std::vector<std::uint8_t>(flattened->samples.begin(), flattened->samples.end()),
            (std::vector<std::uint8_t>(6, 255)));

  // The gradient JPEG runs from dark on the left to light on the right.
  const auto jpeg = decode_image(make_jpeg(64, 8));
  ASSERT_TRUE(jpeg);
  EXPECT_LT(jpeg->samples[0], 40);
  EXPECT_GT(jpeg->samples[63 * 3], 200);
}

// A 16-bit PNG that names no gamma holds its samples as encoded, as an
// 8-bit one does: mid-grey (32,896 of 65,535) is drawn 128, not brightened
// as linear light would be. One that names its gamma is drawn by it.
TEST(ImageDecode, SixteenBitPngsAreDrawnAsTheirSamplesAreEncoded) {
  using brevano::testing::png_of;
  using brevano::testing::PngForm;
  struct Case {
    const char* name;
    int colour_type;
    std::optional<png_fixed_point> gamma;
    int drawn;
  };
  const Case cases[] = {
      {"grey", PNG_COLOR_TYPE_GRAY, std::nullopt, 128},
      {"grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, std::nullopt, 128},
      {"rgb", PNG_COLOR_TYPE_RGB, std::nullopt, 128},
      {"rgb with alpha", PNG_COLOR_TYPE_RGB_ALPHA, std::nullopt, 128},
      {"grey of sRGB's gamma", PNG_COLOR_TYPE_GRAY, 45'455, 128},
      // Linear light, brought to the screen's gamma.
      {"grey of gamma 1.0", PNG_COLOR_TYPE_GRAY, 100'000, 186},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PngForm form;
    form.colour_type = c.colour_type;
    form.gamma = c.gamma;
    form.depth = 16;
    const bool alpha = (c.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    const std::size_t pixel = 2 * ((c.colour_type & PNG_COLOR_MASK_COLOR ? 3 : 1) + alpha);
    // Every sample 0x8080, 32,896; an alpha channel opaque.
    const auto image = decode_image(png_of(4, 2, form, [&](std::vector<png_byte>& row, int) {
      std::ranges::fill(row, 0x80);
      for (std::size_t at = pixel; alpha && at <= row.size(); at += pixel) {
        row[at - 2] = row[at - 1] = 0xff;
      }
    }));
    ASSERT_TRUE(image);
    const auto [least, most] = std::ranges::minmax(image->samples);
    EXPECT_NEAR(least, c.drawn, 1);
    EXPECT_NEAR(most, c.drawn, 1);
  }
}

// A JPEG of four inks is drawn in RGB naively: each ink takes away its
// share of the light, black from all three (red (255 - C)(255 - K) / 255,
// and so on), whether its inks are stored inverted as Adobe's software
// stores them, transformed to YCCK, or stored as they are without Adobe's
// marker. Sound, any of them may be carried as it is.
TEST(ImageDecode, FourInkJpegsAreDrawnInTheirColours) {
  using brevano::testing::Colour;
  using brevano::testing::Inks;
  using brevano::testing::inks_jpeg;
  using brevano::testing::JpegCoding;
  struct Case {
    const char* name;
    JpegCoding coding;
    Inks left, right;
    Colour drawn_left, drawn_right;
  };
  constexpr Inks kCyan{255, 0, 0, 0}, kOrange{0, 128, 255, 0}, kDarkMagenta{0, 255, 0, 64};
  const Case cases[] = {
      {"as Adobe writes them", JpegCoding::Cmyk, kCyan, kDarkMagenta, {0, 255, 255}, {191, 0, 191}},
      {"as YCCK", JpegCoding::Ycck, kOrange, kCyan, {255, 127, 0}, {0, 255, 255}},
      {"unmarked", JpegCoding::CmykUnmarked, kDarkMagenta, kOrange, {191, 0, 191}, {255, 127, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_image(inks_jpeg(32, 16, c.coding, 95, c.left, c.right));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->jpeg_components, 4);
    // Pixels of the top row within either half: YCCK's colours are halved
    // across, and blur at the edge between.
    for (const std::size_t x : {0, 8, 23, 31}) {
      const Colour& drawn = x < 16 ? c.drawn_left : c.drawn_right;
      for (std::size_t colour = 0; colour < 3; ++colour) {
        EXPECT_NEAR(image->samples[x * 3 + colour], drawn[colour], 2) << "x " << x;
      }
    }
  }
}

// A JPEG cut short is written again whole, until it reaches its limit;
// the samples it decodes to are checked with the PDFs that carry it
// (pdf_image_test.cpp).
TEST(ImageDecode, AJpegIsWrittenAgainWithinItsLimit) {
  using brevano::testing::JpegCoding;
  const std::string noise = brevano::testing::noise_jpeg(500, 400, JpegCoding::Progressive, 30);
  const std::string cut = noise.substr(0, noise.size() / 2);
  const auto whole = rewritten_jpeg(cut, std::string::npos);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->components, 3);
  EXPECT_FALSE(whole->rgb);
  EXPECT_GT(whole->file.size(), 16'384u) << "written in more than one piece";
  EXPECT_TRUE(rewritten_jpeg(cut, whole->file.size() + 1));
  EXPECT_FALSE(rewritten_jpeg(cut, whole->file.size()));
  EXPECT_FALSE(rewritten_jpeg(cut, 1'000));

  const auto rgb = rewritten_jpeg(make_jpeg(30, 20, JpegCoding::Rgb), std::string::npos);
  ASSERT_TRUE(rgb);
  EXPECT_TRUE(rgb->rgb);
  const auto grey = rewritten_jpeg(make_jpeg(30, 20, JpegCoding::Grey), std::string::npos);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->components, 1);
  EXPECT_FALSE(rewritten_jpeg(make_png(30, 20), std::string::npos));

  // Four inks cut short are written again as they are read, Adobe's marker
  // kept as the file has it: the inks are taken as inverted or not alike.
  for (const auto& [name, coding] : {std::pair{"as Adobe writes them", JpegCoding::Cmyk},
                                     {"as YCCK", JpegCoding::Ycck},
                                     {"unmarked", JpegCoding::CmykUnmarked}}) {
    SCOPED_TRACE(name);
    const std::string inks =
        brevano::testing::inks_jpeg(64, 64, coding, 90, {255, 0, 0, 0}, {0, 255, 0, 64}, 8);
    const std::string cut = inks.substr(0, inks.size() * 6 / 10);
    const auto rewritten = rewritten_jpeg(cut, std::string::npos);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->components, 4);
    const auto original = decode_image(cut), again = decode_image(rewritten->file);
    ASSERT_TRUE(original && again);
    EXPECT_TRUE(std::ranges::equal(original->samples, again->samples));
  }
}

}  // namespace
}  // namespace brevano::documents
