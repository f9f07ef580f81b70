// A logo as the PDF carries it: what a reader (poppler) decodes from the
// image's stream is exactly what the file shows as decode_image reads it,
// and the stream weighs about what the file does, never more than the
// samples compressed as they are; a logo that would weigh far more than
// its file's image data is left out.
#include "documents/pdf_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "documents/image_decode.hpp"
#include "documents/zlib_join.hpp"
#include "pdf_test_support.hpp"

namespace brevano::documents {
namespace {

using brevano::testing::JpegCoding;
using brevano::testing::noise_jpeg;
using brevano::testing::png_of;
using brevano::testing::PngForm;

constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

// The first `percent` of a file.
std::string cut(const std::string& file, std::size_t percent) {
  return file.substr(0, file.size() * percent / 100);
}

// About what a file weighs: twice it, plus 64 KiB.
std::size_t about(const std::string& file) {
  return 2 * file.size() + 64 * 1024;
}

PngForm form_of(int colour_type, bool interlaced = false) {
  PngForm form;
  form.colour_type = colour_type;
  form.filters = PNG_FILTER_UP;
  form.interlaced = interlaced;
  return form;
}

// The first row noise, every row after it the row above plus one in each
// colour sample (an alpha channel opaque): PNG's Up filter makes each row
// but the first a row of ones, while the samples themselves repeat nowhere
// within deflate's reach.
std::string rising_rows(int width, int height, const PngForm& form) {
  const int channels = form.colour_type == PNG_COLOR_TYPE_GRAY        ? 1
                       : form.colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                      : 3;
  std::mt19937 noise(3);
  std::vector<std::uint8_t> first(static_cast<std::size_t>(width) * channels);
  for (std::size_t at = 0; at < first.size(); ++at) {
    first[at] = channels == 4 && at % 4 == 3 ? 255 : static_cast<std::uint8_t>(noise());
  }
  return png_of(width, height, form, [&](std::vector<png_byte>& row, int y) {
    for (std::size_t at = 0; at < row.size(); ++at) {
      row[at] = channels == 4 && at % 4 == 3 ? 255 : static_cast<png_byte>(first[at] + y);
    }
  });
}

std::string flat_png(int width, int height, std::uint8_t value, const PngForm& form = {}) {
  return png_of(width, height, form,
                [&](std::vector<png_byte>& row, int) { std::ranges::fill(row, value); });
}

std::string noise_png(int width, int height) {
  std::mt19937 noise(5);
  return png_of(width, height, {}, [&](std::vector<png_byte>& row, int) {
    for (auto& sample : row) sample = static_cast<png_byte>(noise());
  });
}

TEST(PdfImage, ReadsBackAsTheFileShowsAndWeighsAboutWhatTheFileWeighs) {
  struct Case {
    const char* name;
    std::string file;
    // Whether a reader may take the PNG's own data.
    bool as_is = false;
    // The most the stream may weigh, beyond never outweighing the samples
    // compressed as they are.
    std::size_t bound = kAny;
  };
  PngForm linear;
  linear.gamma = 100'000;
  PngForm srgb_gamma = form_of(PNG_COLOR_TYPE_RGB);
  srgb_gamma.gamma = 45'455;
  const std::string rgb = rising_rows(400, 300, form_of(PNG_COLOR_TYPE_RGB));
  const std::string grey = rising_rows(400, 300, form_of(PNG_COLOR_TYPE_GRAY));
  const std::string interlaced = rising_rows(400, 300, form_of(PNG_COLOR_TYPE_RGB, true));
  const std::string alpha = rising_rows(400, 300, form_of(PNG_COLOR_TYPE_RGB_ALPHA));
  const std::string gamma = rising_rows(400, 300, srgb_gamma);
  // JPEGs drawn from what libjpeg reads of them, not carried as they are:
  // cut short (the progressive one before its last scans), coded with
  // arithmetic coding, or coding RGB without the colour transform.
  const std::string jpeg_cut = cut(testing::make_jpeg(90, 300), 60);
  const std::string noise_cut = cut(noise_jpeg(600, 400, JpegCoding::Progressive, 30), 35);
  const std::string grey_noise_cut = cut(noise_jpeg(600, 400, JpegCoding::Grey, 30), 60);
  const std::string arithmetic = noise_jpeg(600, 400, JpegCoding::Arithmetic, 30);
  const std::string rgb_coded = noise_jpeg(600, 400, JpegCoding::Rgb, 30);
  const Case cases[] = {
      // The file's own data may be carried, and weigh what the file does.
      {"rising rows", rgb, true, rgb.size()},
      {"grey rising rows", grey, true, grey.size()},
      {"rising rows with sRGB's gamma", gamma, true, gamma.size()},
      // Compressed again: with PNG's row filters, about as small.
      {"rising rows, interlaced", interlaced, false, 2 * interlaced.size() + 1024},
      {"rising rows with an alpha channel", alpha, false, 2 * alpha.size() + 1024},
      // libpng brings a gamma of 1.0 to the screen's: not the file's data.
      {"flat grey of gamma 1.0", flat_png(300, 200, 128, linear)},
      {"white", flat_png(1'000, 1'000, 255), true},
      {"noise", noise_png(200, 200), true},
      {"jpeg cut at 60 %", jpeg_cut, false, about(jpeg_cut)},
      {"noise jpeg, progressive, cut at 35 %", noise_cut, false, about(noise_cut)},
      {"grey noise jpeg cut at 60 %", grey_noise_cut, false, about(grey_noise_cut)},
      {"noise jpeg, arithmetic-coded", arithmetic, false, about(arithmetic)},
      {"noise jpeg coding RGB itself", rgb_coded, false, about(rgb_coded)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_image(c.file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(png_data_as_is(c.file).has_value(), c.as_is);
    const auto image = testing::logo_of(c.file);
    ASSERT_TRUE(image);
    const auto plain = zlib_compress(std::string_view(
        reinterpret_cast<const char*>(decoded->samples.data()), decoded->samples.size()));
    ASSERT_TRUE(plain);
    EXPECT_LE(image->stream.size(), std::min(c.bound, plain->size()));
    // A JPEG stream decodes here to the very samples the file does.
    if (image->encoding.find("/DCTDecode") != std::string::npos) {
      const auto redecoded = decode_image(image->stream);
      ASSERT_TRUE(redecoded);
      EXPECT_TRUE(std::ranges::equal(redecoded->samples, decoded->samples));
    }

    auto writer = new_page_writer("EUR", {});
    ASSERT_TRUE(writer);
    writer->draw_logo(image);
    const auto pdf = testing::pdf_of(writer->finish_pdf());
    EXPECT_TRUE(pdf.qpdf_check().ends_with("exit 0\n"));
    EXPECT_EQ(pdf.complaints(), "");
    EXPECT_TRUE(std::ranges::equal(pdf.first_image_rgb(), decoded->samples));
  }
}

// A reader sees a logo in the colours its file holds, at its place (45 mm
// wide from x 150 mm, its top at y 287 mm): a 16-bit PNG's samples as
// encoded, and a JPEG of four inks (cyan on its left, red on its right) as
// the naive conversion draws them. A sound four-ink JPEG goes in as the file
// itself, one cut short written again from its coefficients or drawn from
// its samples, whichever is lighter; the reader is told to invert the inks
// back exactly when Adobe's marker says they are stored inverted.
TEST(PdfImage, AReaderSeesTheLogoInItsOwnColours) {
  namespace images = brevano::testing;
  using images::Colour;
  struct Case {
    const char* name;
    std::string file;
    // pdfimages' colour and encoding words, and whether the image
    // dictionary inverts the inks back.
    std::string colour;
    std::string encoding;
    bool inverted;
    Colour left, right;
    int within;
  };
  constexpr images::Inks kCyan{255, 0, 0, 0}, kRed{0, 255, 255, 0};
  constexpr Colour kCyanDrawn{0, 255, 255}, kRedDrawn{255, 0, 0}, kMidGrey{128, 128, 128};
  PngForm sixteen_bits;
  sixteen_bits.colour_type = PNG_COLOR_TYPE_GRAY;
  sixteen_bits.depth = 16;
  const auto inks = [&](JpegCoding coding, int grain = 0) {
    return images::inks_jpeg(240, 120, coding, 90, kCyan, kRed, grain);
  };
  // A reader turns inks into RGB its own way, as printing inks look, not
  // naively: poppler draws the cyan 0, 171, 238 and the red 235, 26, 35.
  constexpr int kInks = 90;
  const Case cases[] = {
      {"16-bit grey, mid-grey", flat_png(240, 120, 0x80, sixteen_bits), "rgb", "image", false,
       kMidGrey, kMidGrey, 2},
      {"inks as Adobe writes them", inks(JpegCoding::Cmyk), "cmyk", "jpeg", true, kCyanDrawn,
       kRedDrawn, kInks},
      {"inks as YCCK", inks(JpegCoding::Ycck), "cmyk", "jpeg", true, kCyanDrawn, kRedDrawn, kInks},
      {"inks without Adobe's marker", inks(JpegCoding::CmykUnmarked), "cmyk", "jpeg", false,
       kCyanDrawn, kRedDrawn, kInks},
      // With a grain, the coefficients are lighter than the samples.
      {"inks as Adobe writes them, cut short", cut(inks(JpegCoding::Cmyk, 12), 60), "cmyk", "jpeg",
       true, kCyanDrawn, kRedDrawn, kInks},
      {"inks without Adobe's marker, cut short", cut(inks(JpegCoding::CmykUnmarked, 12), 60),
       "cmyk", "jpeg", false, kCyanDrawn, kRedDrawn, kInks},
      // Flat, the samples are lighter.
      {"flat inks cut short", cut(inks(JpegCoding::Cmyk), 60), "rgb", "image", false, kCyanDrawn,
       kRedDrawn, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = new_page_writer("EUR", {});
    ASSERT_TRUE(writer);
    const auto image = testing::logo_of(c.file);
    ASSERT_TRUE(image);
    writer->draw_logo(image);
    const auto pdf = testing::pdf_of(writer->finish_pdf());
    EXPECT_EQ(pdf.complaints(), "");
    const auto listed = pdf.images();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].colour, c.colour);
    EXPECT_EQ(listed[0].encoding, c.encoding);
    const std::string dictionary = pdf.first_image_dictionary();
    EXPECT_NE(dictionary.find(c.colour == "cmyk" ? "/DeviceCMYK" : "/DeviceRGB"), std::string::npos)
        << dictionary;
    EXPECT_EQ(dictionary.find("/Decode [ 1 0 1 0 1 0 1 0 ]") != std::string::npos, c.inverted)
        << dictionary;
    // 3 mm below the logo's top, a quarter of its width in from either side.
    const auto pixels = pdf.pixels(1);
    ASSERT_FALSE(pixels.rgb.empty());
    for (const auto& [x, drawn] : {std::pair{161.25, c.left}, std::pair{183.75, c.right}}) {
      const Colour seen = pixels.at(x, 284);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(seen[i], drawn[i], c.within)
            << "at x " << x << ": " << +seen[0] << ", " << +seen[1] << ", " << +seen[2];
      }
    }
  }
}

// A logo may weigh in a PDF at most 4 times what its file's image data
// weigh plus 1 MiB: PNGs as common writers make them, with an alpha channel
// or interlaced, stay well inside, and so does a JPEG cut short; a PNG
// crafted to outweigh that (the passes of an interlaced one, or rows only
// the filter its writer chose makes small) is left out, however its file is
// padded beyond its image data, and so is a JPEG drawn from its samples
// beyond it.
TEST(PdfImage, ALogoFarHeavierThanItsFileIsLeftOut) {
  namespace images = brevano::testing;
  struct Case {
    const char* name;
    std::string file;
    bool drawn;
  };
  PngForm alpha = form_of(PNG_COLOR_TYPE_RGB_ALPHA);
  alpha.filters.reset();
  PngForm interlaced;
  interlaced.interlaced = true;
  PngForm grey_interlaced = interlaced;
  grey_interlaced.colour_type = PNG_COLOR_TYPE_GRAY;
  const std::string crafted = images::adam7_rising_rows_png(800, 800, 800);
  constexpr std::size_t kBodyLimit = 2'097'152;
  const Case cases[] = {
      {"photo-like with an alpha channel", images::photo_png(1'000, 750, alpha), true},
      {"photo-like, interlaced", images::photo_png(1'000, 750, interlaced), true},
      // Drawn as RGB: three samples for each grey one the file holds.
      {"grey photo-like, interlaced", images::photo_png(1'600, 1'200, grey_interlaced), true},
      // Photograph-like JPEGs cut short, whose samples outweigh 4 times the
      // file plus 1 MiB: the Huffman-coded one is written again from the
      // coefficients libjpeg reads, about as heavy as the file; past the
      // cut, libjpeg reads the arithmetic-coded one's coefficients as
      // garbage beyond what a Huffman-coded JPEG holds, so only its samples
      // are left.
      {"jpeg cut short", cut(images::photo_jpeg(2'000, 2'000, JpegCoding::Progressive, 50), 60),
       true},
      {"arithmetic-coded jpeg cut short",
       cut(images::photo_jpeg(2'000, 2'000, JpegCoding::Arithmetic, 90), 60), false},
      {"crafted, interlaced", crafted, false},
      {"crafted, with an alpha channel", images::up_pattern_alpha_png(800, 800), false},
      {"crafted, a chunk of junk making it 2 MiB",
       images::png_with_chunk(crafted, "juNk", std::string(kBodyLimit - crafted.size() - 12, 'j')),
       false},
      {"crafted, its compressed data padded to 2 MiB",
       images::png_with_padded_data(crafted, (kBodyLimit - crafted.size()) / 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.file.size(), kBodyLimit);
    ASSERT_TRUE(decode_image(c.file));
    const auto image = testing::logo_of(c.file);
    EXPECT_EQ(image != nullptr, c.drawn);
    if (!image) continue;
    EXPECT_LE(image->stream.size(), kLogoWeightFactor * c.file.size() + kLogoWeightAllowance);
  }
}

}  // namespace
}  // namespace brevano::documents
