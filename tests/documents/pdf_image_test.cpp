// A logo as the PDF carries it: what a reader (poppler) decodes from the
// image's stream is exactly what the file shows as decode_image reads it,
// and the stream weighs about what the file does, never more than the
// samples compressed as they are; a PNG that would weigh far more than its
// image data is left out.
#include "documents/pdf_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "documents/image_decode.hpp"
#include "documents/zlib_join.hpp"
#include "pdf_test_support.hpp"

namespace brevano::documents {
namespace {

using brevano::testing::png_of;
using brevano::testing::PngForm;

constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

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
  const std::string jpeg = testing::make_jpeg(90, 300);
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
      {"jpeg cut at 60 %", jpeg.substr(0, jpeg.size() * 6 / 10)},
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

    auto writer = new_page_writer("EUR", {});
    ASSERT_TRUE(writer);
    writer->draw_logo(image);
    const auto pdf = testing::pdf_of(writer->finish_pdf());
    EXPECT_TRUE(pdf.qpdf_check().ends_with("exit 0\n"));
    EXPECT_EQ(pdf.complaints(), "");
    EXPECT_TRUE(std::ranges::equal(pdf.first_image_rgb(), decoded->samples));
  }
}

// A logo may weigh in a PDF at most 4 times what its file's image data
// weigh plus 1 MiB: PNGs as common writers make them, with an alpha channel
// or interlaced, stay well inside, and a JPEG is never weighed; a PNG
// crafted to outweigh that (the passes of an interlaced one, or rows only
// the filter its writer chose makes small) is left out, however its file is
// padded beyond its image data.
TEST(PdfImage, ALogoFarHeavierThanItsFileIsLeftOut) {
  namespace images = brevano::testing;
  struct Case {
    const char* name;
    std::string file;
    bool drawn;
    // Held to the bound: every PNG.
    bool weighed = true;
  };
  PngForm alpha = form_of(PNG_COLOR_TYPE_RGB_ALPHA);
  alpha.filters.reset();
  PngForm interlaced;
  interlaced.interlaced = true;
  PngForm grey_interlaced = interlaced;
  grey_interlaced.colour_type = PNG_COLOR_TYPE_GRAY;
  // Cut short: drawn from its decoded samples, which outweigh 4 times the
  // file plus 1 MiB.
  const std::string jpeg = images::jpeg_of(
      2'000, 2'000, images::JpegCoding::Progressive, 50, [](std::vector<png_byte>& row, int y) {
        for (std::size_t at = 0; at < row.size(); ++at) {
          const double colour = static_cast<double>(at % 3);
          const double wave =
              127 + 80 * std::sin(at / 3 * 0.013 + colour) * std::cos(y * 0.009 - colour);
          const auto grain = images::noise_of(static_cast<std::uint32_t>(y * row.size() + at));
          row[at] = static_cast<png_byte>(static_cast<int>(wave) + grain % 11);
        }
      });
  const std::string crafted = images::adam7_rising_rows_png(800, 800, 800);
  constexpr std::size_t kBodyLimit = 2'097'152;
  const Case cases[] = {
      {"photo-like with an alpha channel", images::photo_png(1'000, 750, alpha), true},
      {"photo-like, interlaced", images::photo_png(1'000, 750, interlaced), true},
      // Drawn as RGB: three samples for each grey one the file holds.
      {"grey photo-like, interlaced", images::photo_png(1'600, 1'200, grey_interlaced), true},
      {"jpeg cut short", jpeg.substr(0, jpeg.size() * 6 / 10), true, false},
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
    const std::size_t bound = kLogoWeightFactor * c.file.size() + kLogoWeightAllowance;
    if (c.weighed) {
      EXPECT_LE(image->stream.size(), bound);
    } else {
      EXPECT_GT(image->stream.size(), bound);
    }
  }
}

}  // namespace
}  // namespace brevano::documents
