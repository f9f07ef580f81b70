/*
 * Checks the cutting down of an embedded font to the glyphs in use and the zlib streams that carry
 * it. Segments are deflated separately, joined, and inflated again with zlib's own `uncompress`. A
 * subset font is inflated and taken apart by the small readers below, which do not use
 * `TrueTypeFont`, so the code is not measured against itself. Damaged fonts are altered copies of
 * the bundled one.
 */
#include "documents/truetype.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/pdf_font_data.hpp"
#include "documents/zlib_join.hpp"

namespace brevano::documents {
namespace {

std::string_view book_bytes() {
  return {reinterpret_cast<const char*>(font_data::dejavu_sans_book),
          font_data::dejavu_sans_book_size};
}

// Goes through unsigned char because a plain char may be signed, and a byte such as 0xff would
// then fill the upper bits. There is no bounds check: `at + 1` must lie inside the view.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) << 8 |
                                    static_cast<unsigned char>(b[at + 1]));
}

std::uint32_t be32(std::string_view b, std::size_t at) {
  return be16(b, at) << 16 | be16(b, at + 2);
}

// Overwrites two bytes in place, so the length and all later offsets stay as they were.
void set16(std::string& b, std::size_t at, std::uint32_t value) {
  b[at] = static_cast<char>(value >> 8 & 0xff);
  b[at + 1] = static_cast<char>(value & 0xff);
}

// The checksum is the one written in the font's table list, not one worked out from the bytes.
struct TableSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::uint32_t checksum = 0;
};

// The table list of a font file, read independently of the code under test.
std::map<std::string, TableSpan> table_list(std::string_view font) {
  std::map<std::string, TableSpan> tables;
  // The table count is at byte 4. Entries of 16 bytes follow the 12-byte header, each holding tag,
  // checksum, offset and length, so entry 2 starts at 12 + 2 x 16 = 44.
  for (std::size_t i = 0; i < be16(font, 4); ++i) {
    const std::size_t entry = 12 + i * 16;
    tables[std::string(font.substr(entry, 4))] = {be32(font, entry + 8), be32(font, entry + 12),
                                                  be32(font, entry + 4)};
  }
  return tables;
}

// Points into `font` without copying; a tag that is not in the list throws.
std::string_view table(std::string_view font, const std::string& tag) {
  const auto span = table_list(font).at(tag);
  return font.substr(span.offset, span.length);
}

// The bytes of each glyph, by the font's own loca.
std::vector<std::string_view> glyph_bytes(std::string_view font) {
  const std::string_view head = table(font, "head"), loca = table(font, "loca"),
                         glyf = table(font, "glyf");
  const std::size_t count = be16(table(font, "maxp"), 4);
  // A short loca stores half of each offset, so an entry of 300 means byte 600; a long one stores
  // the offset itself.
  const bool long_offsets = be16(head, 50) == 1;
  const auto at = [&](std::size_t g) -> std::size_t {
    return long_offsets ? be32(loca, g * 4) : be16(loca, g * 2) * 2;
  };
  std::vector<std::string_view> glyphs;
  // The loca has one entry more than there are glyphs, which gives the last glyph its end. Two
  // equal neighbours mean an empty glyph, which is how a dropped one looks.
  for (std::size_t g = 0; g < count; ++g) glyphs.push_back(glyf.substr(at(g), at(g + 1) - at(g)));
  return glyphs;
}

std::string inflated(const std::string& deflated, std::size_t size) {
  // One byte more than expected, so a stream that is too long by a byte shows up as a wrong
  // length; it also leaves room when `size` is 0.
  std::string out(size + 1, '\0');
  uLongf length = out.size();
  const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                                reinterpret_cast<const Bytef*>(deflated.data()), deflated.size());
  EXPECT_EQ(status, Z_OK);
  out.resize(status == Z_OK ? length : 0);
  return out;
}

// Adds up big-endian 32-bit words, wrapping on overflow as font checksums do. A short last word is
// filled with zeros: the bytes 01 02 count as 0x01020000.
std::uint32_t word_sum(std::string_view bytes) {
  std::uint32_t sum = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 4) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      word = word << 8 | (at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i]) : 0);
    }
    sum += word;
  }
  return sum;
}

TEST(ZlibSegments, SegmentsJoinInAnyOrderIntoOneStream) {
  const std::string a = "the first segment, the first segment, the first segment";
  const std::string b(5000, 'b');
  const std::string c = "\x00\x01\x02 binary \xff";
  const auto pa = deflate_segment(a), pb = deflate_segment(b), pc = deflate_segment(c);
  ASSERT_TRUE(pa && pb && pc);
  struct Case {
    std::vector<const DeflatedSegment*> segments;
    std::string plain;
  };
  const Case cases[] = {
      {{}, ""},
      {{&*pa}, a},
      {{&*pa, &*pb, &*pc}, a + b + c},
      {{&*pc, &*pa, &*pc, &*pb}, c + a + c + b},
  };
  for (const auto& test : cases) {
    ZlibJoin join;
    for (const auto* segment : test.segments) join.add(*segment);
    // Plain text can be added after ready segments; the size counts uncompressed bytes, hence the
    // 4 for "tail".
    ASSERT_TRUE(join.add(std::string_view("tail")));
    EXPECT_EQ(join.size(), test.plain.size() + 4);
    const std::string stream = std::move(join).finish();
    // uncompress checks the stream's checksum too.
    EXPECT_EQ(inflated(stream, test.plain.size() + 4), test.plain + "tail");
  }
  auto whole = zlib_compress(b);
  ASSERT_TRUE(whole);
  EXPECT_LT(whole->size(), 100u);
  EXPECT_EQ(inflated(*whole, b.size()), b);
}

// Compressed, large data take about their compressed size: no room is
// kept for the worst case, which is as large as the data.
TEST(ZlibSegments, HoldLittleBeyondTheirBytes) {
  std::string noise(300'000, '\0');
  // A fixed seed gives the same noise in every run. Noise hardly compresses, while the equal bytes
  // below shrink to a tiny part of their 4,000,000.
  std::mt19937 random(1);
  for (auto& c : noise) c = static_cast<char>(random());
  const std::string white(4'000'000, '\xff');
  // `as_const` gives both pointers the same type, without which the list's type could not be
  // deduced.
  for (const std::string* data : {&std::as_const(noise), &white}) {
    const auto segment = deflate_segment(*data);
    const auto whole = zlib_compress(*data);
    ASSERT_TRUE(segment && whole);
    EXPECT_EQ(inflated(*whole, data->size()), *data);
    // Allows twice the used bytes plus 16 KiB. A buffer still sized for the worst case would break
    // this for the equal bytes.
    EXPECT_LE(segment->bytes.capacity(), 2 * segment->bytes.size() + (16u << 10));
    EXPECT_LE(whole->capacity(), 2 * whole->size() + (16u << 10));
  }
}

TEST(TrueTypeSubset, KeepsUsedGlyphsTheirPartsAndGlyphZeroUnderTheSameNumbers) {
  const auto font = TrueTypeFont::read(book_bytes());
  ASSERT_TRUE(font) << font.error().debug();
  const auto original = glyph_bytes(book_bytes());
  ASSERT_EQ(font->glyph_count(), original.size());
  // "é" is made of "e" and the acute accent in DejaVu Sans.
  const std::uint16_t e_acute = font->glyph(U'\u00e9'), a = font->glyph(U'A'),
                      e = font->glyph(U'e');
  ASSERT_NE(e_acute, 0);
  // A negative contour count, the first word of a glyph, marks one that is built from other
  // glyphs.
  ASSERT_LT(static_cast<std::int16_t>(be16(original[e_acute], 0)), 0) << "not a composite";
  // Its parts: after each part's flags and glyph number come two offsets
  // (words with flag 1) and no scale in these fonts; flag 0x20: more parts.
  std::vector<std::size_t> parts;
  // The parts begin after the 10-byte glyph header. With flag 1 the next part is 4 + 4 = 8 bytes
  // on, otherwise 4 + 2 = 6; `more` starts at 1 so that the first is read.
  for (std::size_t at = 10, more = 1; more; at += 4 + (be16(original[e_acute], at) & 1 ? 4 : 2)) {
    parts.push_back(be16(original[e_acute], at + 2));
    more = be16(original[e_acute], at) & 0x20;
  }
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(font->glyph(U'\u4e00'), 0) << "a character the font lacks";

  // Only the two characters are marked; the subset has to add glyph 0 and the parts of "é" by
  // itself.
  std::vector<bool> used(font->glyph_count(), false);
  used[e_acute] = used[a] = true;
  const auto program = font->subset(used);
  ASSERT_TRUE(program) << program.error().debug();
  const std::string file = inflated(program->deflated, program->size);
  ASSERT_EQ(file.size(), program->size);

  const auto kept = glyph_bytes(file);
  ASSERT_EQ(kept.size(), original.size());
  for (std::size_t g = 0; g < kept.size(); ++g) {
    // An unused glyph becomes empty rather than being removed, so the numbers of the others do not
    // shift.
    const bool keep = g == 0 || g == e_acute || g == a || g == parts[0] || g == parts[1];
    EXPECT_EQ(kept[g], keep ? original[g] : std::string_view()) << "glyph " << g;
  }
  EXPECT_EQ(parts[0], e);
  EXPECT_FALSE(kept[parts[1]].empty());

  // Every table's checksum, head's without its adjustment, and the whole
  // file's sum: the adjustment makes it 0xB1B0AFBA.
  for (const auto& [tag, span] : table_list(file)) {
    std::string bytes(file.substr(span.offset, span.length));
    // The adjustment was set after head's checksum was taken over zeros, so it is blanked in this
    // copy before summing.
    if (tag == "head") std::memset(bytes.data() + 8, 0, 4);
    EXPECT_EQ(word_sum(bytes), span.checksum) << tag;
    EXPECT_EQ(span.offset % 4, 0u) << tag;
    // Dropping glyphs changes only these three tables; the others must equal the original byte for
    // byte.
    if (tag != "head" && tag != "loca" && tag != "glyf") {
      EXPECT_EQ(file.substr(span.offset, span.length), table(book_bytes(), tag)) << tag;
    }
  }
  EXPECT_EQ(word_sum(file), 0xb1b0afbau);
  EXPECT_EQ(table_list(file).size(), table_list(book_bytes()).size());

  // Nothing used still gives a sound font of glyph 0 alone.
  const auto bare = font->subset({});
  ASSERT_TRUE(bare);
  const auto bare_glyphs = glyph_bytes(inflated(bare->deflated, bare->size));
  EXPECT_EQ(bare_glyphs[0], original[0]);
  EXPECT_TRUE(bare_glyphs[a].empty());
}

TEST(TrueTypeSubset, WidthsAndMetricsAreThousandthsCutTowardZero) {
  const auto font = TrueTypeFont::read(book_bytes());
  ASSERT_TRUE(font);
  // DejaVu Sans: 2048 units to the em; "A" advances 1401, the space 651.
  EXPECT_EQ(font->advance(font->glyph(U'A')), 1401 * 1000 / 2048);
  EXPECT_EQ(font->advance(font->glyph(U' ')), 651 * 1000 / 2048);
  EXPECT_EQ(font->metrics().ascent, 928);
  EXPECT_EQ(font->metrics().descent, -235);
}

TEST(TrueTypeRead, RefusesDamagedFonts) {
  const std::string good(book_bytes());
  const auto tables = table_list(good);
  const std::size_t glyf = tables.at("glyf").offset, loca = tables.at("loca").offset,
                    cmap = tables.at("cmap").offset;
  const std::uint16_t e_acute = TrueTypeFont::read(good)->glyph(U'\u00e9');
  // Each case alters its own copy, so no damage carries over to the next.
  const auto changed = [&](auto change) {
    std::string bytes = good;
    change(bytes);
    return bytes;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not a font", std::string(100, 'x')},
      {"table list cut short", good.substr(0, 40)},
      {"a table past the end", good.substr(0, glyf + 100)},
      {"loca past glyf", changed([&](std::string& b) {
         set16(b, loca + 2, 0xffff);  // glyph 1 ends far beyond glyf
       })},
      {"a composite naming no glyph", changed([&](std::string& b) {
         // The font's loca is short, so the entry is doubled to find where "é" begins in glyf.
         const std::size_t at = glyf + be16(b, loca + e_acute * 2) * 2;
         // Past the 10-byte header and the 2-byte flags lies the first part's glyph number; 0xfff0
         // is 65520, more than the font has.
         set16(b, at + 12, 0xfff0);
       })},
      {"no Unicode cmap", changed([&](std::string& b) {
         // Each 8-byte record starts with its platform number. Setting all of them to 7 leaves
         // neither Unicode's 0 nor Windows' 3.
         for (std::size_t i = 0; i < be16(b, cmap + 2); ++i) set16(b, cmap + 4 + i * 8, 7);
       })},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto font = TrueTypeFont::read(bytes);
    ASSERT_FALSE(font);
    EXPECT_NE(font.error().debug().find("pdf: the embedded fonts cannot be loaded"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace brevano::documents
