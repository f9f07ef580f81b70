/*
 * Parses a font once into ready-made pieces and assembles a smaller font from them for each
 * document. prepare checks the tables, compresses each non-empty glyph and all unchanged tables as
 * separate segments, and records their checksums. subset then writes only a new table list, head
 * and loca, and joins the stored segments behind them without compressing glyphs again. This works
 * only while the offsets subset calculates follow the same order and padding as the segments it
 * joins. The glyph and table views point into the caller's file bytes, while head is an own copy.
 */
#include "documents/truetype.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace brevano::documents {

namespace {

// The value the 32-bit sum of a whole font file must reach; subset sets head's adjustment to the
// difference.
constexpr std::uint32_t kChecksumMagic = 0xb1b0afba;
constexpr std::size_t kAdjustmentAt = 8;  // in head

core::DomainError unreadable(std::string why) {
  return core::DomainError::internal("pdf: the embedded fonts cannot be loaded", {std::move(why)});
}

// Reads big-endian without a bounds check, so callers test the length first. The casts to unsigned
// char keep bytes from 0x80 up from being sign-extended.
std::uint16_t u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

std::int16_t s16(std::string_view bytes, std::size_t at) {
  return static_cast<std::int16_t>(u16(bytes, at));
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16(bytes, at)) << 16 | u16(bytes, at + 2);
}

void put16(std::string& out, std::size_t value) {
  out += static_cast<char>(value >> 8 & 0xff);
  out += static_cast<char>(value & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value >> 16);
  put16(out, value & 0xffff);
}

// The outer remainder makes an already aligned string stay as it is: 5 bytes get 3 zeros, 8 get
// none. The result must agree with padded(), which the offsets are calculated with.
void pad4(std::string& out) {
  out.append((4 - out.size() % 4) % 4, '\0');
}

std::size_t padded(std::size_t size) {
  return (size + 3) / 4 * 4;
}

// Adds `bytes` to a checksum as if they started `position` bytes into
// their table.
void add_checksum(std::uint32_t& sum, std::string_view bytes, std::size_t position) {
  // The position selects the byte's place in its big-endian word: position 0 shifts by 24,
  // position 5 by 16. This lets subset sum glyf glyph by glyph, even when a glyph starts in the
  // middle of a word. The sum wraps at 32 bits, as the checksum requires.
  for (const char c : bytes) {
    sum += static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << (8 * (3 - position % 4));
    ++position;
  }
}

// Multiplies before dividing to keep the precision: 1229 units of 2048 give 600, and -483 give
// -235.
int scaled(int units, int units_per_em) {
  return units * 1000 / units_per_em;
}

// The parts of a composite glyph (its number of contours below zero), or a
// fault.
core::Result<std::vector<std::uint16_t>> composite_parts(std::string_view glyph,
                                                         std::size_t glyph_count) {
  constexpr std::uint16_t kWords = 0x0001, kScale = 0x0008, kMore = 0x0020, kXyScale = 0x0040,
                          kTwoByTwo = 0x0080;
  std::vector<std::uint16_t> parts;
  // Skips the glyph header: the contour count and four bounding box values, two bytes each.
  std::size_t at = 10;
  for (bool more = true; more;) {
    if (at + 4 > glyph.size()) return core::fail(unreadable("a composite glyph is cut short"));
    const std::uint16_t flags = u16(glyph, at);
    const std::uint16_t part = u16(glyph, at + 2);
    if (part >= glyph_count) return core::fail(unreadable("a composite glyph names no glyph"));
    parts.push_back(part);
    // Flags and glyph number take four bytes, then come two arguments of one or two bytes each,
    // then an optional scale. Flags 0x0029 (words, scale, more) move on by 4 + 4 + 2 = 10.
    at += 4 + ((flags & kWords) ? 4 : 2);
    if (flags & kScale) at += 2;
    if (flags & kXyScale) at += 4;
    if (flags & kTwoByTwo) at += 8;
    more = (flags & kMore) != 0;
  }
  // The check in the loop covers only the first four bytes of a part; this one catches arguments
  // or a scale of the last part that run past the end.
  if (at > glyph.size()) return core::fail(unreadable("a composite glyph is cut short"));
  return parts;
}

// Format 4 of the BMP: segments of characters, each either shifted by a
// delta or looked up in the glyph array after the segments.
core::Result<std::vector<std::uint16_t>> read_cmap(std::string_view cmap, std::size_t glyph_count) {
  if (cmap.size() < 4) return core::fail(unreadable("cmap is cut short"));
  const std::size_t count = u16(cmap, 2);
  std::string_view subtable;
  for (std::size_t i = 0; i < count && 4 + i * 8 + 8 <= cmap.size(); ++i) {
    const std::uint16_t platform = u16(cmap, 4 + i * 8);
    const std::uint16_t encoding = u16(cmap, 6 + i * 8);
    const std::uint32_t offset = u32(cmap, 8 + i * 8);
    const bool unicode_bmp = (platform == 3 && encoding == 1) || platform == 0;
    // The first suitable subtable wins. Others are passed over without an error, and reading fails
    // only when none is left.
    if (!unicode_bmp || offset + 14 > cmap.size() || u16(cmap, offset) != 4) continue;
    const std::size_t length = u16(cmap, offset + 2);
    if (length < 14 || offset + length > cmap.size()) continue;
    subtable = cmap.substr(offset, length);
    break;
  }
  if (subtable.empty()) return core::fail(unreadable("no Unicode cmap of format 4"));
  // The table stores twice the number of segments.
  const std::size_t segments = u16(subtable, 6) / 2;
  // Four parallel arrays of 16-bit values, with a padding word after the first. With 3 segments
  // they start at 14, 22, 28 and 34, so the subtable needs at least 40 bytes.
  const std::size_t ends = 14, starts = ends + segments * 2 + 2, deltas = starts + segments * 2,
                    ranges = deltas + segments * 2;
  if (ranges + segments * 2 > subtable.size()) {
    return core::fail(unreadable("cmap segments are cut short"));
  }
  std::vector<std::uint16_t> glyphs(0x10000, 0);
  for (std::size_t s = 0; s < segments; ++s) {
    const std::uint32_t end = u16(subtable, ends + s * 2);
    const std::uint32_t start = u16(subtable, starts + s * 2);
    // Unsigned on purpose of the arithmetic: sums are cut to 16 bits, so a large delta shifts
    // downwards. Code 65 with delta 65508 gives glyph 37.
    const std::uint16_t delta = u16(subtable, deltas + s * 2);
    const std::size_t range_at = ranges + s * 2;
    const std::uint16_t range = u16(subtable, range_at);
    // The 32-bit counter can pass an end of 0xffff, where a 16-bit one would wrap and loop
    // forever. 0xffff itself, which the closing segment holds, stays unmapped.
    for (std::uint32_t code = start; code <= end && code < 0xffff; ++code) {
      std::uint16_t glyph = 0;
      if (range == 0) {
        glyph = static_cast<std::uint16_t>(code + delta);
      } else {
        // The range value counts from its own place in the table, not from the start of the glyph
        // array. With range_at 34 and range 6, the third character of the segment is read at 34 +
        // 6 + 4 = 44.
        const std::size_t at = range_at + range + (code - start) * 2;
        if (at + 2 > subtable.size()) return core::fail(unreadable("cmap points outside itself"));
        glyph = u16(subtable, at);
        // Zero means no glyph here and must not be shifted by the delta into a real one.
        if (glyph != 0) glyph = static_cast<std::uint16_t>(glyph + delta);
      }
      // Numbers beyond the font's glyphs become 0, so every entry of the map is a valid index into
      // glyphs_.
      glyphs[code] = glyph < glyph_count ? glyph : 0;
    }
  }
  return glyphs;
}

}  // namespace

std::uint32_t truetype_checksum(std::string_view bytes) {
  std::uint32_t sum = 0;
  add_checksum(sum, bytes, 0);
  return sum;
}

core::Result<TrueTypeFont> TrueTypeFont::read(std::string_view file) {
  TrueTypeFont font;
  if (auto prepared = font.prepare(file); !prepared) return core::fail(prepared.error());
  return font;
}

// The order matters: limits are checked before the glyphs are read, the character map needs the
// glyph count, and the heights at the end need the map, the glyphs and the ascent.
core::Result<void> TrueTypeFont::prepare(std::string_view file) {
  if (file.size() < 12 || (u32(file, 0) != 0x00010000 && file.substr(0, 4) != "true")) {
    return core::fail(unreadable("not a TrueType font"));
  }
  const std::size_t table_count = u16(file, 4);
  if (12 + table_count * 16 > file.size()) return core::fail(unreadable("table list cut short"));
  std::string_view head, hhea, maxp, hmtx, loca, glyf, cmap, post;
  for (std::size_t i = 0; i < table_count; ++i) {
    const std::size_t entry = 12 + i * 16;
    Table table;
    std::memcpy(table.tag.data(), file.data() + entry, 4);
    const std::uint32_t offset = u32(file, entry + 8);
    const std::uint32_t length = u32(file, entry + 12);
    // Subtracting after the first test avoids adding two 32-bit values, whose sum could wrap and
    // pass.
    if (offset > file.size() || length > file.size() - offset) {
      return core::fail(unreadable("a table lies outside the file"));
    }
    table.bytes = file.substr(offset, length);
    const std::string_view tag(table.tag.data(), 4);
    // head, loca and glyf stay out of tables_ because subset writes them anew; every other table,
    // known or not, is kept with its checksum.
    if (tag == "head") {
      head = table.bytes;
    } else if (tag == "loca") {
      loca = table.bytes;
    } else if (tag == "glyf") {
      glyf = table.bytes;
    } else {
      if (tag == "hhea") hhea = table.bytes;
      if (tag == "maxp") maxp = table.bytes;
      if (tag == "hmtx") hmtx = table.bytes;
      if (tag == "cmap") cmap = table.bytes;
      if (tag == "post") post = table.bytes;
      table.checksum = truetype_checksum(table.bytes);
      tables_.push_back(table);
    }
  }
  if (head.size() < 54 || u32(head, 12) != 0x5f0f3cf5 || hhea.size() < 36 || maxp.size() < 6 ||
      hmtx.empty() || loca.empty() || glyf.empty() || cmap.empty()) {
    return core::fail(unreadable("a table the PDF needs is missing or short"));
  }
  const int units_per_em = u16(head, 18);
  const int location_format = s16(head, 50);
  const std::size_t glyph_count = u16(maxp, 4);
  const std::size_t metric_count = u16(hhea, 34);
  // hmtx holds four bytes for each full metric and two for each remaining glyph: 3 metrics and 5
  // glyphs need 12 + 4 = 16 bytes.
  if (units_per_em == 0 || (location_format != 0 && location_format != 1) || glyph_count == 0 ||
      metric_count == 0 || metric_count > glyph_count ||
      hmtx.size() < metric_count * 4 + (glyph_count - metric_count) * 2) {
    return core::fail(unreadable("head, maxp, hhea and hmtx disagree"));
  }
  long_offsets_ = location_format == 1;
  head_ = std::string(head);
  // head's checksum is defined with this field at zero; subset fills it in its own output, leaving
  // head_ unchanged.
  std::memset(head_.data() + kAdjustmentAt, 0, 4);
  head_checksum_ = truetype_checksum(head_);

  const std::size_t entry_size = long_offsets_ ? 4 : 2;
  // One entry more than there are glyphs, as the end of each glyph is the start of the next.
  if (loca.size() < (glyph_count + 1) * entry_size) return core::fail(unreadable("loca is short"));
  // The short format stores half the offset: 150 stands for byte 300.
  const auto location = [&](std::size_t glyph) -> std::size_t {
    return long_offsets_ ? u32(loca, glyph * 4) : std::size_t{u16(loca, glyph * 2)} * 2;
  };
  glyphs_.resize(glyph_count);
  advances_.resize(glyph_count);
  for (std::size_t g = 0; g < glyph_count; ++g) {
    const std::size_t begin = location(g), end = location(g + 1);
    if (begin > end || end > glyf.size()) return core::fail(unreadable("loca points outside glyf"));
    Glyph& glyph = glyphs_[g];
    glyph.bytes = glyf.substr(begin, end - begin);
    // Equal offsets are valid and mean a glyph without an outline, such as a space; it gets no
    // segment and no parts.
    if (!glyph.bytes.empty()) {
      if (glyph.bytes.size() < 10) return core::fail(unreadable("a glyph is cut short"));
      if (s16(glyph.bytes, 0) < 0) {
        auto parts = composite_parts(glyph.bytes, glyph_count);
        if (!parts) return core::fail(parts.error());
        glyph.parts = std::move(*parts);
      }
      auto segment = deflate_segment(glyph.bytes);
      if (!segment) return core::fail(segment.error());
      glyph.segment = std::move(*segment);
    }
    // Glyphs after the last full metric share its advance.
    const std::uint16_t advance = u16(hmtx, std::min(g, metric_count - 1) * 4);
    advances_[g] = scaled(advance, units_per_em);
  }

  auto glyphs = read_cmap(cmap, glyph_count);
  if (!glyphs) return core::fail(glyphs.error());
  glyph_of_code_ = std::move(*glyphs);

  // Fixes the order of both the compressed tables below and the offsets subset gives them; the two
  // must not differ.
  std::sort(tables_.begin(), tables_.end(),
            [](const Table& a, const Table& b) { return a.tag < b.tag; });
  std::string fixed;
  for (const auto& table : tables_) {
    fixed += table.bytes;
    pad4(fixed);
  }
  auto segment = deflate_segment(fixed);
  if (!segment) return core::fail(segment.error());
  tables_segment_ = std::move(*segment);

  metrics_.bbox = {scaled(s16(head, 36), units_per_em), scaled(s16(head, 38), units_per_em),
                   scaled(s16(head, 40), units_per_em), scaled(s16(head, 42), units_per_em)};
  metrics_.ascent = scaled(s16(hhea, 4), units_per_em);
  metrics_.descent = scaled(s16(hhea, 6), units_per_em);
  // The tops of "x" and "H", as the font has no OS/2 fields for them.
  const auto top_of = [&](char32_t code) {
    // Bytes 8 and 9 of a glyph hold its highest y. A character the font lacks is measured by glyph
    // 0, and an empty glyph falls back to the ascent.
    const auto& bytes = glyphs_[glyph(code)].bytes;
    return bytes.empty() ? metrics_.ascent : scaled(s16(bytes, 8), units_per_em);
  };
  metrics_.x_height = top_of(U'x');
  metrics_.cap_height = top_of(U'H');
  // Reads the upper half of a 16.16 number, so a fraction is rounded down: -12.5 gives -13.
  // Without a post table the angle stays 0.
  if (post.size() >= 8) metrics_.italic_angle = s16(post, 4);
  return {};
}

// Works out all offsets and checksums first, then writes the front part, and last joins the
// compressed pieces in exactly the order of those offsets.
core::Result<FontProgram> TrueTypeFont::subset(const std::vector<bool>& used) const {
  const std::size_t count = glyphs_.size();
  std::vector<bool> keep(count, false);
  // Exists in every font, as prepare refuses one without glyphs.
  keep[0] = true;
  std::vector<std::uint16_t> pending;
  for (std::size_t g = 0; g < count && g < used.size(); ++g) {
    if (used[g]) pending.push_back(static_cast<std::uint16_t>(g));
  }
  // Composite glyphs need their parts, which may be composite again.
  while (!pending.empty()) {
    const std::uint16_t g = pending.back();
    pending.pop_back();
    keep[g] = true;
    for (const std::uint16_t part : glyphs_[g].parts) {
      // Skipping kept parts also ends the loop when composite glyphs refer to each other in a
      // circle.
      if (!keep[part]) pending.push_back(part);
    }
  }

  std::string loca;
  loca.reserve((count + 1) * 4);
  std::size_t glyf_size = 0;
  std::uint32_t glyf_checksum = 0;
  // Each glyph gets an entry, also when it is left out: its start then equals the next one's,
  // which makes it empty. Sizes 20, 30 (left out) and 12 give 0, 20, 20, 32.
  for (std::size_t g = 0; g < count; ++g) {
    if (long_offsets_) {
      put32(loca, static_cast<std::uint32_t>(glyf_size));
    } else {
      // Halving loses nothing: in a font with short offsets every glyph starts and ends at an even
      // byte, so its length is even.
      put16(loca, glyf_size / 2);
    }
    if (!keep[g]) continue;
    add_checksum(glyf_checksum, glyphs_[g].bytes, glyf_size);
    glyf_size += glyphs_[g].bytes.size();
  }
  if (long_offsets_) {
    put32(loca, static_cast<std::uint32_t>(glyf_size));
  } else {
    put16(loca, glyf_size / 2);
  }

  // The file: the table list, head, loca, the unchanged tables, glyf.
  const std::size_t table_count = tables_.size() + 3;
  // Twelve bytes of header and sixteen per table: with 10 tables head starts at 172, and its 54
  // bytes, padded to 56, put loca at 228.
  const std::size_t head_at = 12 + table_count * 16;
  const std::size_t loca_at = head_at + padded(head_.size());
  std::size_t at = loca_at + padded(loca.size());
  struct Entry {
    std::array<char, 4> tag;
    std::uint32_t checksum;
    std::size_t offset;
    std::size_t length;
  };
  std::vector<Entry> entries;
  entries.reserve(table_count);
  entries.push_back({{'h', 'e', 'a', 'd'}, head_checksum_, head_at, head_.size()});
  entries.push_back({{'l', 'o', 'c', 'a'}, truetype_checksum(loca), loca_at, loca.size()});
  for (const auto& table : tables_) {
    entries.push_back({table.tag, table.checksum, at, table.bytes.size()});
    at += padded(table.bytes.size());
  }
  entries.push_back({{'g', 'l', 'y', 'f'}, glyf_checksum, at, glyf_size});
  const std::size_t file_size = at + padded(glyf_size);
  // Only the list is sorted by tag, as readers may search it by halves; the data keeps the order
  // above and is found by offset.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

  std::string front;
  front.reserve(loca_at + loca.size() + 4);
  put32(front, 0x00010000);
  put16(front, table_count);
  // Search values for the table list, from the largest power of two not above the count: 10 tables
  // give 128, 3 and 32.
  std::size_t power = 1, log = 0;
  while (power * 2 <= table_count) {
    power *= 2;
    ++log;
  }
  put16(front, power * 16);
  put16(front, log);
  put16(front, table_count * 16 - power * 16);
  std::uint32_t whole = 0;
  for (const auto& entry : entries) {
    front.append(entry.tag.data(), 4);
    put32(front, entry.checksum);
    put32(front, static_cast<std::uint32_t>(entry.offset));
    put32(front, static_cast<std::uint32_t>(entry.length));
    whole += entry.checksum;
  }
  // The list's length is a multiple of four, so its sum can simply be added to those of the tables
  // to give the sum of the file.
  whole += truetype_checksum(front);
  front += head_;
  // Unsigned subtraction wraps as the checksum does, so a sum above the constant works too.
  const std::uint32_t adjustment = kChecksumMagic - whole;
  for (std::size_t i = 0; i < 4; ++i) {
    front[head_at + kAdjustmentAt + i] = static_cast<char>(adjustment >> (8 * (3 - i)));
  }
  pad4(front);
  front += loca;
  pad4(front);

  ZlibJoin join;
  if (auto added = join.add(front); !added) return core::fail(added.error());
  join.add(tables_segment_);
  for (std::size_t g = 0; g < count; ++g) {
    if (keep[g] && !glyphs_[g].bytes.empty()) join.add(glyphs_[g].segment);
  }
  // glyf was sized without its final padding, and the bytes that fill its last word are added
  // here.
  if (const std::size_t tail = padded(glyf_size) - glyf_size; tail > 0) {
    if (auto added = join.add(std::string(tail, '\0')); !added) return core::fail(added.error());
  }
  FontProgram program;
  // Read before finish, which consumes the join.
  program.size = join.size();
  program.deflated = std::move(join).finish();
  // Compares the joined length with the calculated one, so pieces that do not match the offsets
  // cause an error and not a damaged font.
  if (program.size != file_size) {
    return core::fail(core::DomainError::internal("pdf: a font program came out of shape"));
  }
  return program;
}

}  // namespace brevano::documents
