/*
 * Exercises the PDF page writer from its style settings to finished documents. The first tests
 * call the pure helpers directly: style words, spacing factors, currency symbols and truncation.
 * The cursor test moves a writer's height and counts its pages. The output and logo tests draw
 * through a writer, finish it into bytes and hand those to PdfFile, which stores them in a
 * temporary folder and reads them back with poppler and qpdf, so the checks see what a PDF reader
 * sees. Some tests change process-wide state, such as the working directory or TMPDIR, and put it
 * back before they read a PDF; the descriptor limit is set only in a child process.
 */
#include "documents/pdf_page.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pdf_test_support.hpp"

namespace brevano::documents {
namespace {

using brevano::testing::Colour;
using brevano::testing::JpegCoding;
using testing::make_jpeg;
using testing::make_png;
using testing::PdfFile;

PdfStyle style_of(PdfLayout layout) {
  PdfStyle style;
  style.layout = layout;
  return style;
}

// The euro sign passed here goes to new_page_writer as its first argument in all these tests. The
// writer is moved out of the result, so the caller owns it.
PageWriter writer_for(PdfLayout layout = PdfLayout::Modern) {
  auto writer = new_page_writer("\u20ac", style_of(layout));
  EXPECT_TRUE(writer);
  return std::move(*writer);
}

// A failure is recorded with its debug text and gives an empty string, so the calling test carries
// on and its later checks fail as well.
std::string finished(PageWriter& writer) {
  auto pdf = writer.finish_pdf();
  EXPECT_TRUE(pdf) << (pdf ? "" : pdf.error().debug());
  return pdf ? *pdf : std::string();
}

TEST(PdfLayoutSetting, ReadsTheStyleWordTrimmedInAnyCase) {
  // Blanks are trimmed at both ends but not inside, and the whole word must match: "ruim " is
  // Ruim, while "s trak" and "klassieke" fall back to Modern, as do unknown and empty words.
  const std::pair<const char*, PdfLayout> cases[] = {
      {"modern", PdfLayout::Modern},
      {"", PdfLayout::Modern},
      {"fancy", PdfLayout::Modern},
      {"klassiek", PdfLayout::Klassiek},
      {"  klassiek\t", PdfLayout::Klassiek},
      {"KLASSIEK", PdfLayout::Klassiek},
      {"CLASSIC", PdfLayout::Klassiek},
      {"compact", PdfLayout::Compact},
      {"ruim ", PdfLayout::Ruim},
      {"Strak", PdfLayout::Strak},
      {"s trak", PdfLayout::Modern},
      {"klassieke", PdfLayout::Modern},
  };
  for (const auto& [text, layout] : cases) {
    EXPECT_EQ(parse_pdf_layout(text), layout) << '"' << text << '"';
  }
}

TEST(PdfLayoutSetting, StylesDecideOnlySpacingAndAccent) {
  struct Case {
    PdfLayout layout;
    float factor;
    bool accent;
  };
  // Spacing and accent vary independently: Compact and Strak share the factor 0.82 but differ in
  // accent, and Klassiek differs from Modern by its accent alone.
  const Case cases[] = {{PdfLayout::Modern, 1.0f, true},
                        {PdfLayout::Klassiek, 1.0f, false},
                        {PdfLayout::Compact, 0.82f, true},
                        {PdfLayout::Ruim, 1.25f, true},
                        {PdfLayout::Strak, 0.82f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    EXPECT_FLOAT_EQ(spacing_factor(c.layout), c.factor);
    EXPECT_EQ(uses_accent(c.layout), c.accent);
  }
}

TEST(PdfTexts, CurrencySymbolAndCharacterTruncation) {
  EXPECT_EQ(currency_symbol("EUR"), "\u20ac");
  // The code is matched by exact case, unlike the style word; what isn't recognised comes back
  // unchanged.
  EXPECT_EQ(currency_symbol("eur"), "eur");
  EXPECT_EQ(currency_symbol("USD"), "USD");
  EXPECT_EQ(currency_symbol(""), "");

  const std::string a52(52, 'a');
  struct Case {
    std::string text;
    std::size_t maximum;
    std::string expected;
  };
  // The ellipsis counts towards the maximum: 53 characters cut to 52 keep 51 and gain "…", and a
  // maximum of 1 leaves the ellipsis alone. Text that fits exactly is not touched.
  const Case cases[] = {
      {a52, 52, a52},
      {a52 + "b", 52, std::string(51, 'a') + "\u2026"},
      // Characters, not bytes: 52 accented letters are 104 bytes.
      {[] {
         std::string s;
         for (int i = 0; i < 52; ++i) s += "\u00e9";
         return s;
       }(),
       52,
       [] {
         std::string s;
         for (int i = 0; i < 52; ++i) s += "\u00e9";
         return s;
       }()},
      {"\u0141\u00f3d\u017a \u20ac\u2212", 4, "\u0141\u00f3d\u2026"},
      {"abc", 1, "\u2026"},
      {"", 5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_chars(c.text, c.maximum), c.expected) << c.text;
  }
}

TEST(PageWriterCursor, BreaksPagesAtTheBottomMargin) {
  enum class Op { Advance, EnsureRoom };
  struct Case {
    const char* name;
    PdfLayout layout;
    float start;
    Op op;
    float amount;
    float y;
    int pages;
  };
  // The limit is 20 mm and belongs to the page: 25 - 5 = 20 stays, 25 - 5.01 = 19.99 starts a new
  // page at 285. advance multiplies by the layout's factor, so Ruim moves 8 × 1.25 = 10 and
  // Compact 50 × 0.82 = 41, from 100 to 59. ensure_room leaves the height alone when the room
  // suffices (26 - 6 = 20) and breaks when it doesn't (25.5 - 6 = 19.5).
  const Case cases[] = {
      {"advance to exactly 20 stays", PdfLayout::Modern, 25, Op::Advance, 5, 20, 1},
      {"advance below 20 breaks", PdfLayout::Modern, 25, Op::Advance, 5.01f, 285, 2},
      {"advance is scaled (ruim)", PdfLayout::Ruim, 30, Op::Advance, 8, 20, 1},
      {"advance is scaled (compact)", PdfLayout::Compact, 100, Op::Advance, 50, 59, 1},
      {"room at 25.5 breaks", PdfLayout::Modern, 25.5f, Op::EnsureRoom, 6, 285, 2},
      {"room at 26 stays", PdfLayout::Modern, 26, Op::EnsureRoom, 6, 26, 1},
      {"room is not scaled", PdfLayout::Compact, 26, Op::EnsureRoom, 6, 26, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageWriter writer = writer_for(c.layout);
    EXPECT_EQ(writer.y(), 285.0f);
    writer.set_y(c.start);
    if (c.op == Op::Advance) {
      writer.advance(c.amount);
    } else {
      writer.ensure_room(c.amount);
    }
    // Factors such as 0.82 have no exact float form, hence the small tolerance.
    EXPECT_NEAR(writer.y(), c.y, 1e-4);
    EXPECT_EQ(writer.page_count(), c.pages);
  }
}

TEST(PageWriterOutput, EmbedsBothFontsAndKeepsEveryCharacterExtractable) {
  PageWriter writer = writer_for();
  EXPECT_TRUE(writer.embedded_fonts());
  const std::string regular =
      "\u0141\u00f3d\u017a \u0158\u00ed\u010de \u0153uvre \u0151 \u20ac 12,00 \u2026 \u2212 5";
  const std::string bold = "Stra\u00dfe \u00c9ch\u00e9ance \u0133 \u2122";
  writer.draw_text(regular, 9, 20, 200, false);
  writer.draw_text(bold, 11, 20, 190, true);
  // Characters the fonts lack, a character beyond the 16-bit plane, a
  // malformed byte and a NUL draw something, never fail the document.
  writer.draw_text(std::string("\u6f22\u5b57 \U0001F600 \xff z\0y", 14), 9, 20, 180, false);
  const PdfFile pdf(finished(writer));

  const std::string fonts = pdf.fonts();
  EXPECT_NE(fonts.find("DejaVuSans,Book"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("DejaVuSans-Bold"), std::string::npos) << fonts;
  std::size_t embedded_cid = 0;
  std::stringstream lines(fonts);
  // pdffonts prints one row per font. A row counts when its type is CID TrueType and one of its
  // yes/no columns says yes; the regular and the bold face make the two expected.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("CID TrueType") != std::string::npos && line.find(" yes ") != std::string::npos) {
      ++embedded_cid;
    }
  }
  EXPECT_EQ(embedded_cid, 2u) << fonts;

  // Read through the fonts' ToUnicode maps, which readers must trust.
  EXPECT_EQ(pdf.complaints(), "");
  const std::string text = pdf.text();
  EXPECT_NE(text.find(regular), std::string::npos) << text;
  EXPECT_NE(text.find(bold), std::string::npos) << text;
  EXPECT_EQ(pdf.pages(), 1);
}

TEST(PageWriterOutput, EmbedsOnlyTheFacesInUseAsSubsetsWithUnicodeMaps) {
  struct Case {
    const char* name;
    bool regular;
    bool bold;
  };
  // A face that no text used must be absent from the file, so the "none" case expects no font rows
  // at all.
  const Case cases[] = {
      {"both", true, true}, {"regular only", true, false}, {"none", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageWriter writer = writer_for();
    if (c.regular) writer.draw_text("Caf\u00e9 \u20ac", 9, 20, 200, false);
    if (c.bold) writer.draw_text("\u0132sselmeer", 9, 20, 190, true);
    const PdfFile pdf(finished(writer));
    EXPECT_EQ(pdf.complaints(), "");
    // qpdf_check appends the exit status to the output, so looking at the ending tests the status
    // whatever qpdf printed before it.
    EXPECT_TRUE(pdf.qpdf_check().ends_with("exit 0\n"));
    const std::string fonts = pdf.fonts();
    std::stringstream lines(fonts);
    std::size_t regular = 0, bold = 0;
    for (std::string line; std::getline(lines, line);) {
      // name, type, encoding, then embedded, subset and Unicode map.
      if (line.find("Identity-H       yes yes yes") == std::string::npos) continue;
      // The plus sign matters: a subset font's name carries a tag and "+" before the real name, so
      // a font embedded whole would not be counted.
      if (line.find("+DejaVuSans,Book") != std::string::npos) ++regular;
      if (line.find("+DejaVuSans-Bold,Bold") != std::string::npos) ++bold;
    }
    EXPECT_EQ(regular, c.regular ? 1u : 0u) << fonts;
    EXPECT_EQ(bold, c.bold ? 1u : 0u) << fonts;
  }
}

TEST(PageWriterOutput, FinishRightAfterANewPageEndsWithAnEmptyPage) {
  PageWriter writer = writer_for();
  writer.draw_text("first", 9, 20, 200, false);
  writer.new_page();
  EXPECT_EQ(writer.y(), 285.0f);
  const PdfFile pdf(finished(writer));
  EXPECT_EQ(pdf.pages(), 2);
  const auto pages = pdf.page_texts();
  // The texts are indexed below, so too few pages must end the test here.
  ASSERT_GE(pages.size(), 2u);
  EXPECT_NE(pages[0].find("first"), std::string::npos);
  EXPECT_EQ(pages[1].find_first_not_of(" \n"), std::string::npos) << pages[1];
}

TEST(PageWriterOutput, TheWorkingDirectoryPlaysNoPart) {
  testing::TempDir elsewhere;
  // The folder is switched only while the writer is made, and restored before anything else can
  // fail or the temporary folder is removed.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  PageWriter writer = writer_for();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(writer.embedded_fonts());
  writer.draw_text("\u20ac 1,00", 9, 20, 200, false);
  const PdfFile pdf(finished(writer));
  EXPECT_NE(pdf.text().find("\u20ac 1,00"), std::string::npos);
}

TEST(PageWriterOutput, FontsNeedNoWritableTemporaryFolder) {
  const char* tmpdir = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer getenv returned. The pointer
  // itself then serves only to tell a variable that was set from one that wasn't.
  const std::string saved = tmpdir ? tmpdir : "";
  ::setenv("TMPDIR", "/nonexistent/brevano", 1);
  auto writer = new_page_writer("\u20ac", PdfStyle{});
  // Restored before the assertion, which would leave the test early, and before PdfFile, whose
  // temporary folder is created under TMPDIR.
  if (tmpdir) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(writer) << writer.error().debug();
  EXPECT_TRUE(writer->embedded_fonts());
  writer->draw_text("Caf\u00e9 \u20ac 1,00 \u2026 \u0141", 9, 20, 200, false);
  writer->draw_text("Stra\u00dfe", 9, 20, 190, true);
  const PdfFile pdf(finished(*writer));
  const std::string fonts = pdf.fonts();
  // Helvetica is a standard PDF font that may be named without being embedded; finding it would
  // mean text was set in something other than the built-in faces.
  EXPECT_EQ(fonts.find("Helvetica"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("DejaVuSans-Bold"), std::string::npos) << fonts;
  const std::string text = pdf.text();
  EXPECT_NE(text.find("Caf\u00e9 \u20ac 1,00 \u2026 \u0141"), std::string::npos) << text;
  EXPECT_NE(text.find("Stra\u00dfe"), std::string::npos) << text;
}

// Exit statuses of the two checks below, run in a child process.
[[noreturn]] void first_render_without_temporary_folder() {
  ::setenv("TMPDIR", "/nonexistent/brevano", 1);
  auto writer = new_page_writer("\u20ac", PdfStyle{});
  if (!writer) std::_Exit(2);
  writer->draw_text("\u0141", 9, 20, 200, false);
  auto pdf = writer->finish_pdf();
  // Status 2 means no writer, 3 no PDF or none with an embedded font. /FontFile2 is the PDF key
  // for an embedded TrueType program; the search reads the raw bytes, since the child can't count
  // on a temporary folder for PdfFile.
  std::_Exit(pdf && pdf->find("/FontFile2") != std::string::npos ? 0 : 3);
}

// The fonts come from the program itself: a first render needs no file
// and no descriptor at all.
[[noreturn]] void render_without_file_descriptors() {
  // Setting both the soft and the hard limit to 0 makes every later open fail, and an ordinary
  // process can't raise the hard limit again, so this must not run in the test process itself.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_NOFILE, &none);
  auto writer = new_page_writer("\u20ac", PdfStyle{});
  if (!writer) std::_Exit(4);
  // Bold here, where the other child draws regular text, so both faces go through a first load.
  writer->draw_text("\u0141", 9, 20, 200, true);
  auto pdf = writer->finish_pdf();
  std::_Exit(pdf && pdf->find("/FontFile2") != std::string::npos ? 0 : 5);
}

// Each case runs in a fresh process, where the fonts are not loaded yet.
TEST(PageWriterFontsDeathTest, FirstLoadNeedsNoTemporaryFolderAndNoDescriptor) {
  // The "threadsafe" style starts the test program anew for each EXPECT_EXIT instead of merely
  // forking, so the child doesn't inherit fonts loaded earlier. The empty pattern accepts any
  // error output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_render_without_temporary_folder(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(render_without_file_descriptors(), ::testing::ExitedWithCode(0), "");
}

TEST(PageWriterOutput, WritersOnSeveralThreadsDoNotInterfere) {
  // Sized before the threads start, so the strings never move; each thread writes only its own
  // element, which needs no lock. A thread that fails leaves its string empty, and the main thread
  // reports that after joining.
  std::vector<std::string> pdfs(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < pdfs.size(); ++i) {
    threads.emplace_back([&pdfs, i] {
      auto writer = new_page_writer("\u20ac", PdfStyle{});
      if (!writer) return;
      // Alternate lines switch between bold and regular. Even at the tightest factor, 0.82, 100
      // steps of 5 mm cover 410 mm, more than the 265 mm between 285 and 20, so the writers also
      // break pages concurrently.
      for (int line = 0; line < 100; ++line) {
        writer->draw_text("Regel " + std::to_string(i), 9, 20, writer->y(), line % 2 == 0);
        writer->advance(5);
      }
      auto pdf = writer->finish_pdf();
      if (pdf) pdfs[i] = std::move(*pdf);
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < pdfs.size(); ++i) {
    ASSERT_FALSE(pdfs[i].empty()) << i;
    EXPECT_NE(PdfFile(pdfs[i]).text().find("Regel " + std::to_string(i)), std::string::npos);
  }
}

// Where a JPEG's coded data begin: after its scan header (SOS).
std::size_t scan_data_start(const std::string& jpeg) {
  const std::size_t sos = jpeg.find("\xff\xda");
  // The two bytes after the marker hold a big-endian length that counts itself but not the marker.
  // A length of 12, as for three components, puts the data 14 bytes after the marker's start. The
  // casts to unsigned char keep bytes from 0x80 up from turning negative. The input must contain a
  // scan header.
  return sos + 2 +
         (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[sos + 2])) << 8 |
          static_cast<unsigned char>(jpeg[sos + 3]));
}

// A JPEG that every reader decodes as libjpeg does, and that libjpeg
// decodes without a warning, goes in as the file itself; any other image
// as the lightest of its encodings, for these small ones its samples.
TEST(PageWriterLogo, PlacesDecodableImages45MmWideAndSkipsTheRest) {
  struct Case {
    const char* name;
    std::string bytes;
    int images;
    int width = 0;
    int height = 0;
    std::string colour = "rgb";
    std::string encoding = "image";
  };
  const std::string png = make_png(200, 100);
  const std::string jpeg = make_jpeg(90, 300);
  // Rows with 0 images expect a null logo. Rows that leave out colour and encoding expect RGB
  // samples, which is how the arithmetic-coded JPEG must arrive although it decodes. The corrupt
  // PNG has bytes 60 to 99 overwritten and keeps its length.
  const Case cases[] = {
      {"png 200 x 100", png, 1, 200, 100},
      {"png 10 x 10", make_png(10, 10), 1, 10, 10},
      {"jpeg 90 x 300", jpeg, 1, 90, 300, "rgb", "jpeg"},
      {"progressive jpeg", make_jpeg(90, 30, JpegCoding::Progressive), 1, 90, 30, "rgb", "jpeg"},
      {"grey jpeg", make_jpeg(40, 30, JpegCoding::Grey), 1, 40, 30, "gray", "jpeg"},
      {"arithmetic-coded jpeg", make_jpeg(40, 30, JpegCoding::Arithmetic), 1, 40, 30},
      {"corrupt png", png.substr(0, 60) + std::string(40, 'x') + png.substr(100), 0},
      {"truncated png", png.substr(0, png.size() - 30), 0},
      {"truncated jpeg", jpeg.substr(0, 300), 0},
      // Cut within its coded data, a JPEG still decodes, with warnings, the
      // missing part grey: drawn as it decodes, never as the cut file.
      {"jpeg cut at 60 %", jpeg.substr(0, jpeg.size() * 6 / 10), 1, 90, 300},
      {"jpeg cut 20 bytes into its scan", jpeg.substr(0, scan_data_start(jpeg) + 20), 1, 90, 300},
      {"zero bytes", "", 0},
      {"not an image", "<svg/>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // logo_of itself expects prepare_logo to succeed, so an undecodable file has to give a null
    // image and not an error.
    const auto logo = testing::logo_of(c.bytes);
    ASSERT_EQ(logo != nullptr, c.images > 0);
    PageWriter writer = writer_for();
    if (logo) writer.draw_logo(logo);
    writer.draw_text("after the logo", 9, 20, 200, false);
    const PdfFile pdf(finished(writer));
    EXPECT_NE(pdf.text().find("after the logo"), std::string::npos);
    EXPECT_EQ(pdf.complaints(), "");
    const auto images = pdf.images();
    ASSERT_EQ(static_cast<int>(images.size()), c.images);
    // There is no images[0] to look at; the text and complaint checks above have already shown
    // that the document holds up without a logo.
    if (c.images == 0) continue;
    EXPECT_EQ(images[0].width, c.width);
    EXPECT_EQ(images[0].height, c.height);
    EXPECT_EQ(images[0].colour, c.colour);
    EXPECT_EQ(images[0].encoding, c.encoding);
    // 45 mm wide: width × 72 / 127.55907 pt dots per inch.
    EXPECT_NEAR(images[0].x_ppi, c.width * 72 / 127.55907, 0.6);
  }
}

TEST(PageWriterLogo, StandsAtTheTopRightFrom150To195MmWithItsTopAt287) {
  const std::pair<const char*, std::string> logos[] = {
      {"png", make_png(200, 100, 255, 0, 0)},
      {"jpeg as it is", make_jpeg(200, 100, JpegCoding::Baseline, Colour{255, 0, 0})},
  };
  for (const auto& [name, file] : logos) {
    SCOPED_TRACE(name);
    PageWriter writer = writer_for();
    writer.draw_logo(testing::logo_of(file));
    const PdfFile pdf(finished(writer));
    const auto [width, pixels] = pdf.pixels(1);
    // pixels() returns no samples when the rendered page can't be read.
    ASSERT_FALSE(pixels.empty());
    // Find the red pixels, 20 to the inch.
    int left = width, right = -1, top = 1000, bottom = -1;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
      // Loose thresholds, because JPEG coding and the scaling to 20 dots per inch shift the pure
      // red a little.
      if (pixels[i] > 200 && pixels[i + 1] < 60 && pixels[i + 2] < 60) {
        const int x = static_cast<int>(i / 3) % width;
        const int y = static_cast<int>(i / 3) / width;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    // About 0.787 pixels to the millimetre, so the edges are expected near columns 118 and 154 and
    // rows 8 and 26. Rows count from the top, hence 297 minus the height; a 200 x 100 logo 45 mm
    // wide is 22.5 mm high, which puts its bottom at 287 - 22.5 = 264.5. Without any red pixel the
    // starting values fail these checks.
    const double px_per_mm = 20 / 25.4;
    EXPECT_NEAR(left, 150 * px_per_mm, 1.5);
    EXPECT_NEAR(right, 195 * px_per_mm, 1.5);
    EXPECT_NEAR(top, (297 - 287) * px_per_mm, 1.5);
    EXPECT_NEAR(bottom, (297 - 264.5) * px_per_mm, 1.5);
  }
}

}  // namespace
}  // namespace brevano::documents
