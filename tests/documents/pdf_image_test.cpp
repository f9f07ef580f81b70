// A logo as the PDF carries it: what a reader (poppler) decodes from the
// image's stream is exactly what the file shows as decode_image reads it,
// and the stream weighs about what the file does, never more than the
// samples compressed as they are.
#include "documents/pdf_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace brevano::documents
