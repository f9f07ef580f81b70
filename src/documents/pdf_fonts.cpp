/*
 * Prepares both faces and the shared Unicode map the first time a caller asks, then hands out the
 * same pointer from then on. pdf_faces holds its lock while prepare_faces runs; that reads each
 * embedded font through prepare_face, builds its code-to-glyph table and compresses it, and a
 * failure at one step discards the whole set.
 */
#include "documents/pdf_fonts.hpp"

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/pdf_font_data.hpp"
#include "documents/zlib_join.hpp"

namespace brevano::documents {

namespace {

constexpr int kNonSymbolic = 1 << 5;
constexpr int kForceBold = 1 << 18;

std::string to_unicode_map() {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // One range per high byte (a range may vary only in its last byte),
  // surrogates left out, at most 100 ranges per block.
  std::vector<int> highs;
  for (int high = 0; high < 256; ++high) {
    if (high < 0xd8 || high > 0xdf) highs.push_back(high);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  // 248 high bytes remain without the eight surrogate ones, so the blocks hold 100, 100 and 48
  // ranges.
  for (std::size_t first = 0; first < highs.size(); first += 100) {
    const std::size_t count = std::min<std::size_t>(100, highs.size() - first);
    cmap += std::to_string(count) + " beginbfrange\n";
    for (std::size_t i = first; i < first + count; ++i) {
      // High byte 0x20 gives <2000> <20FF> <2000>: the range starts at its own code, so each code
      // maps to itself.
      const std::string hh{kHex[highs[i] >> 4], kHex[highs[i] & 15]};
      cmap += "<" + hh + "00> <" + hh + "FF> <" + hh + "00>\n";
    }
    cmap += "endbfrange\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return cmap;
}

core::Result<PdfFace> prepare_face(const unsigned char* data, std::size_t size, std::string name,
                                   int flags) {
  auto font = TrueTypeFont::read({reinterpret_cast<const char*>(data), size});
  if (!font) return core::fail(font.error());
  std::string map;
  map.reserve(0x20000);
  // The glyph of code c stands at bytes 2c and 2c + 1, high byte first, the layout of a
  // CIDToGIDMap stream, so no code may be skipped even when the font has no glyph for it. The
  // 65536 codes fill exactly the 0x20000 bytes reserved.
  for (char32_t code = 0; code < 0x10000; ++code) {
    const std::uint16_t glyph = font->glyph(code);
    map += static_cast<char>(glyph >> 8);
    map += static_cast<char>(glyph & 0xff);
  }
  auto deflated = zlib_compress(map);
  if (!deflated) return core::fail(deflated.error());
  return PdfFace{std::move(*font), std::move(name), flags, std::move(*deflated)};
}

core::Result<std::unique_ptr<PdfFaces>> prepare_faces() {
  auto regular = prepare_face(font_data::dejavu_sans_book, font_data::dejavu_sans_book_size,
                              "DejaVuSans,Book", kNonSymbolic);
  if (!regular) return core::fail(regular.error());
  auto bold = prepare_face(font_data::dejavu_sans_bold, font_data::dejavu_sans_bold_size,
                           "DejaVuSans-Bold,Bold", kNonSymbolic | kForceBold);
  if (!bold) return core::fail(bold.error());
  auto to_unicode = zlib_compress(to_unicode_map());
  if (!to_unicode) return core::fail(to_unicode.error());
  return std::make_unique<PdfFaces>(
      PdfFaces{std::move(*regular), std::move(*bold), std::move(*to_unicode)});
}

}  // namespace

core::Result<const PdfFaces*> pdf_faces() {
  static std::mutex lock;
  static std::unique_ptr<PdfFaces> faces;
  // Held through the whole preparation, so callers arriving together wait for one set instead of
  // each building its own.
  const std::lock_guard guard(lock);
  if (!faces) {
    auto prepared = prepare_faces();
    if (!prepared) {
      auto error = prepared.error();
      return core::fail(
          core::DomainError::internal("pdf: the embedded fonts cannot be loaded", {error.debug()}));
    }
    faces = std::move(*prepared);
  }
  return faces.get();
}

}  // namespace brevano::documents
