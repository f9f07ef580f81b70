// A TrueType font program as the built-in PDF embeds it: read and checked
// once per process, its glyphs compressed one by one, then cut for each
// document to the glyphs that document shows.
//
// The cut keeps every table and every glyph number (the glyphs left out
// become empty), so the character-to-glyph map, the widths and the tables
// stay consistent with each other; only loca, glyf and head's checksum
// adjustment change.
//
// Read-only once made; safe to share between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "documents/zlib_join.hpp"

namespace brevano::documents {

// Sizes in thousandths of the font size, cut toward zero as PDF readers
// expect them.
struct FontMetrics {
  std::array<int, 4> bbox{};  // x min, y min, x max, y max
  int ascent = 0;
  int descent = 0;
  int x_height = 0;
  int cap_height = 0;
  int italic_angle = 0;
};

// A cut font program, as a whole zlib stream.
struct FontProgram {
  std::string deflated;
  // Uncompressed length.
  std::size_t size = 0;
};

class TrueTypeFont {
 public:
  // `file` is kept by reference and must outlive the font (the fonts are
  // bytes inside the program). Checks the tables the PDF relies on (head, hhea, maxp, hmtx, loca,
  // glyf and a Unicode BMP cmap of format 4), their bounds and every
  // composite glyph's parts. Fails as Internal "pdf: the embedded fonts
  // cannot be loaded", the fault as detail.
  static core::Result<TrueTypeFont> read(std::string_view file);

  // The glyph of a BMP character; 0 (the missing-glyph box) when the font
  // has none.
  std::uint16_t glyph(char32_t code) const {
    return code < glyph_of_code_.size() ? glyph_of_code_[code] : 0;
  }
  // The advance in thousandths of the font size.
  int advance(std::uint16_t glyph) const {
    return glyph < advances_.size() ? advances_[glyph] : advances_.back();
  }
  std::size_t glyph_count() const { return glyphs_.size(); }
  const FontMetrics& metrics() const { return metrics_; }

  // The program with only the glyphs marked in `used` (one flag per glyph
  // number; missing flags count as unused), the parts of composite glyphs
  // among them and glyph 0. Fails as Internal when zlib does.
  core::Result<FontProgram> subset(const std::vector<bool>& used) const;

 private:
  struct Table {
    std::array<char, 4> tag{};
    std::uint32_t checksum = 0;
    std::string_view bytes;
  };
  struct Glyph {
    std::string_view bytes;
    DeflatedSegment segment;
    // Glyph numbers a composite glyph is made of.
    std::vector<std::uint16_t> parts;
  };

  TrueTypeFont() = default;
  core::Result<void> prepare(std::string_view file);

  std::vector<Table> tables_;  // all but head, loca and glyf, by tag
  std::string head_;           // checksum adjustment zero
  std::uint32_t head_checksum_ = 0;
  bool long_offsets_ = false;
  std::vector<Glyph> glyphs_;
  DeflatedSegment tables_segment_;  // tables_, each padded to four bytes
  std::vector<std::uint16_t> glyph_of_code_;
  std::vector<int> advances_;
  FontMetrics metrics_;
};

// The TrueType checksum: the sum of the big-endian 32-bit words, the last
// one padded with zeros.
std::uint32_t truetype_checksum(std::string_view bytes);

}  // namespace brevano::documents
