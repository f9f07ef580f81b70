// Helpers for the built-in PDF tests: a PDF written to a temporary folder and
// read back with poppler-utils (pdftotext, pdffonts, pdfimages, pdftoppm)
// and qpdf, word positions in millimetres, and small PNG and JPEG images
// made with libpng and libjpeg (support/images.hpp).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "documents/image_decode.hpp"
#include "documents/pdf_image.hpp"
#include "documents/pdf_page.hpp"
#include "support/images.hpp"
#include "support/shell.hpp"

namespace brevano::documents::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "brevano-pdf-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Standard output of a shell command (its standard error discarded).
inline std::string run_command(const std::string& command) {
  return brevano::testing::run_shell(command + " 2>/dev/null").output;
}

// A word as pdftotext places it: the page (from 1), the start of its
// baseline in millimetres from the lower-left corner, where it ends and how
// high its box is (which grows with the font size).
struct Word {
  std::string text;
  int page = 0;
  double x = 0;
  double y = 0;
  double right = 0;
  double height = 0;
};

struct ImageInfo {
  int page = 0;
  int width = 0;
  int height = 0;
  // pdfimages' words: "rgb" or "gray"; "image" (samples) or "jpeg".
  std::string colour;
  std::string encoding;
  double x_ppi = 0;
};

class PdfFile {
 public:
  explicit PdfFile(std::string_view bytes) : path_(dir_.path() / "out.pdf") {
    std::ofstream(path_, std::ios::binary).write(bytes.data(), std::ssize(bytes));
  }

  // The whole text, pages separated by form feeds, in drawing order.
  std::string text() const { return run_command("pdftotext -raw -enc UTF-8 " + quoted() + " -"); }
  std::vector<std::string> page_texts() const {
    std::vector<std::string> pages;
    std::stringstream all(text());
    for (std::string page; std::getline(all, page, '\f');) pages.push_back(page);
    // pdftotext ends the last page with a form feed too.
    return pages;
  }
  // What pdftotext and pdfinfo say on standard error: nothing for a sound
  // file.
  std::string complaints() const {
    return run_command("( ( pdftotext " + quoted() + " - >/dev/null; pdfinfo " + quoted() +
                       " >/dev/null ) 2>&1 )");
  }
  std::string fonts() const { return run_command("pdffonts " + quoted()); }
  // qpdf's structural check and its exit status: ends in "exit 0" for a
  // sound file.
  std::string qpdf_check() const {
    return run_command("qpdf --check " + quoted() + " 2>&1; echo exit $?");
  }
  int pages() const {
    std::stringstream info(run_command("pdfinfo " + quoted()));
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("Pages:")) return std::stoi(line.substr(6));
    }
    return 0;
  }
  std::vector<ImageInfo> images() const {
    std::vector<ImageInfo> images;
    std::stringstream list(run_command("pdfimages -list " + quoted()));
    std::string line;
    std::getline(list, line);  // captions
    std::getline(list, line);  // dashes
    while (std::getline(list, line)) {
      std::stringstream fields(line);
      ImageInfo image;
      std::string skip;
      fields >> image.page >> skip >> skip >> image.width >> image.height >> image.colour;
      fields >> skip >> skip >> image.encoding;    // comp bpc enc
      for (int i = 0; i < 3; ++i) fields >> skip;  // interp object ID
      fields >> image.x_ppi;
      if (fields) images.push_back(image);
    }
    return images;
  }
  // The dictionary of the first page's first image as qpdf shows it;
  // empty when there is none.
  std::string first_image_dictionary() const {
    const std::string pages = run_command("qpdf --show-pages --with-images " + quoted());
    const std::size_t at = pages.find("/Im1: ");
    if (at == std::string::npos) return {};
    return run_command("qpdf --show-object=" + std::to_string(std::stoi(pages.substr(at + 6))) +
                       " " + quoted());
  }
  // The samples of the file's first image as poppler decodes them, RGB
  // (a grey image's made RGB), rows top to bottom; empty when there is none.
  std::vector<std::uint8_t> first_image_rgb() const {
    const std::string stem = (dir_.path() / "image").string();
    run_command("pdfimages -png -l 1 " + quoted() + " '" + stem + "'");
    std::ifstream in(stem + "-000.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto image = decode_image(png);
    if (!image) return {};
    return std::vector<std::uint8_t>(image->samples.begin(), image->samples.end());
  }
  const std::vector<Word>& words() const {
    if (!words_) words_ = read_words();
    return *words_;
  }
  // The first word with this text, on any page.
  std::optional<Word> word(std::string_view text) const {
    for (const auto& w : words()) {
      if (w.text == text) return w;
    }
    return std::nullopt;
  }
  // The pixels of one page at 20 dots per inch, RGB, rows top to bottom.
  struct Pixels {
    int width = 0;
    std::vector<std::uint8_t> rgb;

    // The pixel at (x, y) millimetres from the page's lower-left corner.
    brevano::testing::Colour at(double x, double y) const {
      constexpr double kPerMm = 20 / 25.4;
      const auto height = std::ssize(rgb) / 3 / width;
      const auto column = static_cast<std::ptrdiff_t>(x * kPerMm);
      const auto row = static_cast<std::ptrdiff_t>(static_cast<double>(height) - y * kPerMm);
      const auto pixel = rgb.begin() + (row * width + column) * 3;
      return {pixel[0], pixel[1], pixel[2]};
    }
  };
  Pixels pixels(int page) const {
    const std::string stem = (dir_.path() / "page").string();
    run_command("pdftoppm -r 20 -singlefile -f " + std::to_string(page) + " -l " +
                std::to_string(page) + " " + quoted() + " '" + stem + "'");
    std::ifstream in(stem + ".ppm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, max = 0;
    in >> magic >> width >> height >> max;
    in.get();
    Pixels out{width, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    in.read(reinterpret_cast<char*>(out.rgb.data()), std::ssize(out.rgb));
    if (magic != "P6" || !in) out.rgb.clear();
    return out;
  }

 private:
  std::vector<Word> read_words() const {
    // Each word is <word xMin=".." yMin=".." xMax=".." yMax="..">text</word>,
    // y from the top. The baseline lies 0.202 of the box height above its
    // bottom for DejaVu Sans (its descent over ascent minus descent).
    constexpr double kPointsPerMm = 2.834646;
    std::vector<Word> words;
    const std::string html = run_command("pdftotext -bbox -enc UTF-8 " + quoted() + " -");
    int page = 0;
    double height = 841.8898;
    for (std::size_t at = 0; at < html.size();) {
      const std::size_t page_at = html.find("<page ", at);
      const std::size_t word_at = html.find("<word ", at);
      if (word_at == std::string::npos) break;
      if (page_at < word_at) {
        ++page;
        height = attribute(html, page_at, "height");
        at = page_at + 1;
        continue;
      }
      Word word;
      word.page = page;
      const double y_min = attribute(html, word_at, "yMin");
      const double y_max = attribute(html, word_at, "yMax");
      word.x = attribute(html, word_at, "xMin") / kPointsPerMm;
      word.right = attribute(html, word_at, "xMax") / kPointsPerMm;
      word.height = (y_max - y_min) / kPointsPerMm;
      word.y = (height - (y_max - 0.202 * (y_max - y_min))) / kPointsPerMm;
      const std::size_t open = html.find('>', word_at) + 1;
      const std::size_t close = html.find("</word>", open);
      word.text = unescape(html.substr(open, close - open));
      words.push_back(std::move(word));
      at = close;
    }
    return words;
  }
  std::string quoted() const { return "'" + path_.string() + "'"; }
  static double attribute(const std::string& html, std::size_t from, std::string_view name) {
    const std::size_t at = html.find(std::string(name) + "=\"", from);
    return std::stod(html.substr(at + name.size() + 2));
  }
  static std::string unescape(std::string text) {
    const std::pair<std::string_view, std::string_view> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
      for (std::size_t at = text.find(entity); at != std::string::npos;
           at = text.find(entity, at + plain.size())) {
        text.replace(at, entity.size(), plain);
      }
    }
    return text;
  }

  TempDir dir_;
  fs::path path_;
  mutable std::optional<std::vector<Word>> words_;
};

// The rendered PDF as a file; a failure (and an empty file) when rendering
// failed.
template <class Rendered>
PdfFile pdf_of(const Rendered& pdf) {
  EXPECT_TRUE(pdf) << (pdf ? "" : pdf.error().debug());
  return PdfFile(pdf ? *pdf : std::string());
}

// That `word` starts at (x, y) millimetres on the page, within 0.3 mm.
inline void expect_at(const PdfFile& pdf, std::string_view word, double x, double y, int page = 1) {
  const auto found = pdf.word(word);
  ASSERT_TRUE(found) << word;
  EXPECT_EQ(found->page, page) << word;
  EXPECT_NEAR(found->x, x, 0.3) << word;
  EXPECT_NEAR(found->y, y, 0.3) << word;
}

// The default style but for its layout.
inline PdfStyle style_of(PdfLayout layout) {
  PdfStyle style;
  style.layout = layout;
  return style;
}

// One line of the amounts column as read back: the words that start at or
// after the label's column (x 155) and before the amount's (x 172), joined
// by blanks, and the words of the amount.
struct AmountLine {
  int page = 0;
  double y = 0;
  std::string label;
  double label_x = 0;
  double label_right = 0;
  double label_height = 0;
  double amount_height = 0;
};

// Every line of the PDF that holds a word at x 172, in reading order.
inline std::vector<AmountLine> amount_lines(const PdfFile& pdf) {
  std::vector<AmountLine> lines;
  const auto& words = pdf.words();
  for (const auto& amount : words) {
    if (std::abs(amount.x - 172) > 0.3) continue;
    if (!lines.empty() && lines.back().page == amount.page &&
        std::abs(lines.back().y - amount.y) < 1) {
      continue;  // a second word of the same amount
    }
    AmountLine line;
    line.page = amount.page;
    line.y = amount.y;
    line.amount_height = amount.height;
    for (const auto& word : words) {
      if (word.page != amount.page || std::abs(word.y - amount.y) > 1) continue;
      if (word.x < 154.7 || word.x >= 171.7) continue;
      if (line.label.empty()) line.label_x = word.x;
      line.label += (line.label.empty() ? "" : " ") + word.text;
      line.label_right = std::max(line.label_right, word.right);
      line.label_height = std::max(line.label_height, word.height);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// That a label beside its amount starts at x 155 and ends clear of the
// amount at x 172; that it reads `expected` whole, or cut with "…" when even
// the smallest size (5 pt) is too wide; and that it was never set
// below that size.
inline void expect_label_clear(const AmountLine& line, std::string_view expected, double size) {
  SCOPED_TRACE(std::string(expected));
  EXPECT_NEAR(line.label_x, 155, 0.3);
  EXPECT_LT(line.label_right, 171.6);
  if (line.label != expected) {
    constexpr std::string_view kEllipsis = "\u2026";
    ASSERT_TRUE(line.label.ends_with(kEllipsis)) << line.label;
    std::string kept = line.label.substr(0, line.label.size() - kEllipsis.size());
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    EXPECT_FALSE(kept.empty()) << line.label;
    EXPECT_TRUE(expected.starts_with(kept)) << line.label;
  }
  EXPECT_GE(line.label_height / line.amount_height, 5.0 / size - 0.02) << line.label;
}

using brevano::testing::make_jpeg;
using brevano::testing::make_png;

// The logo a file makes, as the PDF embeds it; null when it makes none.
inline std::shared_ptr<const PdfImage> logo_of(std::string_view file) {
  auto logo = prepare_logo(file);
  EXPECT_TRUE(logo) << logo.error().debug();
  return logo ? logo->image : nullptr;
}

}  // namespace brevano::documents::testing
