/*
 * Draws a document as PDF content streams and assembles them into one file in memory.
 * new_page_writer must come first: it fetches the shared faces and opens the first page. Drawing
 * methods take millimetres from the bottom left and append operators in points to the last page,
 * while State collects the codes each face draws and the images. advance moves the vertical
 * position down and opens a new page below the bottom margin. finish_pdf then numbers the objects,
 * subsets the faces that drew something and compresses the pages.
 */
#include "documents/pdf_page.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/money.hpp"
#include "core/text.hpp"
#include "documents/pdf_fonts.hpp"
#include "documents/zlib_join.hpp"

namespace brevano::documents {

namespace {

constexpr float kPointsPerMm = 2.834646f;
constexpr float kLogoWidth = 127.55907f;  // 45 mm
constexpr float kLogoTop = 813.5434f;     // 287 mm
constexpr std::string_view kPageBox = "[0 0 595.2756 841.8898]";

// A number as PDF writes it: at most three decimals, no exponent, no
// trailing zeros.
void append_real(std::string& out, double value) {
  // Rounding to whole thousandths first settles the sign and every digit: -12.05 becomes -12050,
  // written as "-12" and then ".05", while -0.0004 rounds to 0 and gets no sign.
  long long thousandths = std::llround(value * 1000);
  if (thousandths < 0) {
    out += '-';
    thousandths = -thousandths;
  }
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, thousandths / 1000).ptr;
  out.append(digits, end);
  int fraction = static_cast<int>(thousandths % 1000);
  if (fraction == 0) return;
  out += '.';
  for (int unit = 100; fraction > 0; unit /= 10) {
    out += static_cast<char>('0' + fraction / unit);
    fraction %= unit;
  }
}

void append_int(std::string& out, std::size_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_colour(std::string& out, Rgb colour, std::string_view op) {
  append_real(out, colour.red / 255.0);
  out += ' ';
  append_real(out, colour.green / 255.0);
  out += ' ';
  append_real(out, colour.blue / 255.0);
  out += ' ';
  out += op;
  out += '\n';
}

// The code a character is drawn with: its Unicode value within the Basic
// Multilingual Plane; "?" for a NUL, a malformed byte or a character beyond
// that plane, which two-byte codes cannot carry.
template <class Each>
void for_each_code(std::string_view text, Each&& each) {
  for (std::size_t at = 0; at < text.size();) {
    auto [c, length] = next_code_point(text, at);
    at += length;
    // Drawing and measuring both go through here, so a replaced character is measured as the "?"
    // that is drawn.
    if (c == 0 || c == 0xfffd || c > 0xffff) c = '?';
    each(static_cast<std::uint16_t>(c));
  }
}

// Assembles the file: numbered objects and the table of their offsets.
class PdfFileBuilder {
 public:
  PdfFileBuilder() { out_ = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"; }

  // Starts object `number`; every number from 1 to the highest is written
  // once, in any order.
  std::string& begin(std::size_t number) {
    if (offsets_.size() < number) offsets_.resize(number);
    // Taken before the number is written, since the cross-reference table must point at the first
    // digit of the object's header.
    offsets_[number - 1] = out_.size();
    append_int(out_, number);
    out_ += " 0 obj\n";
    return out_;
  }
  void object(std::size_t number, std::string_view body) {
    begin(number) += body;
    out_ += "\nendobj\n";
  }
  // A stream already compressed with zlib; `extra` goes into its dictionary.
  void stream(std::size_t number, std::string_view deflated, std::string_view extra = {}) {
    std::string& out = begin(number);
    out += "<< /Filter /FlateDecode /Length ";
    append_int(out, deflated.size());
    // extra follows the length directly, so it must begin with its own blank. The line break
    // before endstream is not part of the length.
    out += extra;
    out += " >>\nstream\n";
    out += deflated;
    out += "\nendstream\nendobj\n";
  }
  // Unlike stream(), names no filter of its own: the image's encoding brings it, along with the
  // colour space and depth.
  void image(std::size_t number, const PdfImage& image) {
    std::string& out = begin(number);
    out += "<< /Type /XObject /Subtype /Image /Width ";
    append_int(out, image.width);
    out += " /Height ";
    append_int(out, image.height);
    out += ' ';
    out += image.encoding;
    out += " /Length ";
    append_int(out, image.stream.size());
    out += " >>\nstream\n";
    out += image.stream;
    out += "\nendstream\nendobj\n";
  }
  // Room for `more` bytes beyond what is written, so that a large object
  // is copied in once rather than the file being moved as it grows.
  void reserve(std::size_t more) { out_.reserve(out_.size() + more); }
  std::size_t objects() const { return offsets_.size(); }
  // Moves the file out, so the builder is spent afterwards. A number never begun would keep offset
  // 0 in the table.
  std::string finish(std::size_t root, std::size_t info) && {
    const std::size_t table = out_.size();
    out_ += "xref\n0 ";
    append_int(out_, offsets_.size() + 1);
    out_ += "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets_) {
      char entry[21];
      // Readers find an entry by multiplying, so each takes exactly 20 bytes; the buffer's 21st is
      // for snprintf's ending NUL. The first object begun, right after the header, is at 15:
      // "0000000015 00000 n ".
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
      out_.append(entry, 20);
    }
    out_ += "trailer\n<< /Size ";
    append_int(out_, offsets_.size() + 1);
    out_ += " /Root ";
    append_int(out_, root);
    out_ += " 0 R /Info ";
    append_int(out_, info);
    out_ += " 0 R >>\nstartxref\n";
    append_int(out_, table);
    out_ += "\n%%EOF\n";
    return std::move(out_);
  }

 private:
  std::string out_;
  std::vector<std::size_t> offsets_;
};

// A face as one document uses it: the codes it draws.
struct UsedFace {
  const PdfFace* face = nullptr;
  // One bit per code.
  std::array<std::uint64_t, 0x10000 / 64> codes{};
  // Set by draw_text alone. Measuring neither sets it nor marks codes, so a face that was only
  // measured is not embedded.
  bool used = false;

  // Code 0x20AC, 8364, is bit 44 of word 130, as 130 * 64 + 44 = 8364.
  void mark(std::uint16_t code) { codes[code >> 6] |= std::uint64_t{1} << (code & 63); }
  // The marked codes in ascending order.
  template <class Each>
  void each_code(Each&& each) const {
    for (std::size_t word = 0; word < codes.size(); ++word) {
      // Each step clears the lowest set bit, the one just handed on. write_face relies on the
      // ascending order to join runs.
      for (std::uint64_t bits = codes[word]; bits != 0; bits &= bits - 1) {
        each(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      }
    }
  }
};

// Six capital letters naming the subset, from the glyphs in it, so that
// different subsets of one font are told apart.
std::string subset_tag(const std::vector<bool>& glyphs) {
  std::uint64_t hash = 1469598103934665603ull;
  for (std::size_t g = 0; g < glyphs.size(); ++g) {
    if (!glyphs[g]) continue;
    hash = (hash ^ g) * 1099511628211ull;
  }
  std::string tag;
  // The hash's six lowest digits in base 26, the lowest first, 0 as A and 25 as Z. The same glyphs
  // give the same tag on every run.
  for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<char>('A' + hash % 26);
  return tag + "+";
}

// The five objects of one face from `first` on: the font, its CID font, the
// descriptor, the font program and the code-to-glyph map. `to_unicode` is
// the number of the shared Unicode map.
core::Result<void> write_face(PdfFileBuilder& file, const UsedFace& used, std::size_t first,
                              std::size_t to_unicode) {
  const TrueTypeFont& font = used.face->font;
  std::vector<bool> glyphs(font.glyph_count(), false);
  // Widths of the codes in use, consecutive codes in one run.
  std::string widths = "[";
  std::size_t run_end = 0;
  used.each_code([&](std::size_t code) {
    const std::uint16_t glyph = font.glyph(static_cast<char32_t>(code));
    glyphs[glyph] = true;
    // run_end is the code after the last one written. Codes 65, 66 and 70 with widths a, b and c
    // give "[65 [a b] 70 [c]]". The length test opens the first run.
    if (code != run_end || widths.size() == 1) {
      if (widths.size() > 1) widths += "] ";
      append_int(widths, code);
      widths += " [";
    } else {
      widths += ' ';
    }
    append_int(widths, static_cast<std::size_t>(font.advance(glyph)));
    run_end = code + 1;
  });
  widths += widths.size() > 1 ? "]]" : "]";
  auto program = font.subset(glyphs);
  if (!program) return core::fail(program.error());
  const std::string name = subset_tag(glyphs) + used.face->name;
  const auto ref = [](std::size_t number) { return std::to_string(number) + " 0 R"; };

  file.object(first, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                         " /Encoding /Identity-H /DescendantFonts [" + ref(first + 1) +
                         "] /ToUnicode " + ref(to_unicode) + " >>");
  file.object(first + 1,
              "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                  " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                  " /FontDescriptor " +
                  ref(first + 2) + " /CIDToGIDMap " + ref(first + 4) + " /DW " +
                  std::to_string(font.advance(0)) + " /W " + widths + " >>");
  const FontMetrics& m = font.metrics();
  file.object(first + 2, "<< /Type /FontDescriptor /FontName /" + name + " /Flags " +
                             std::to_string(used.face->flags) + " /FontBBox [" +
                             std::to_string(m.bbox[0]) + " " + std::to_string(m.bbox[1]) + " " +
                             std::to_string(m.bbox[2]) + " " + std::to_string(m.bbox[3]) +
                             "] /ItalicAngle " + std::to_string(m.italic_angle) + " /Ascent " +
                             std::to_string(m.ascent) + " /Descent " + std::to_string(m.descent) +
                             " /CapHeight " + std::to_string(m.cap_height) + " /XHeight " +
                             std::to_string(m.x_height) + " /StemV 0 /FontFile2 " + ref(first + 3) +
                             " >>");
  file.stream(first + 3, program->deflated, " /Length1 " + std::to_string(program->size));
  // This table covers the whole font and uses its original glyph numbers, so it fits the subset
  // only as long as subset() leaves the glyphs their numbers.
  file.stream(first + 4, used.face->code_to_glyph);
  return {};
}

}  // namespace

// Pages are kept as uncompressed content streams, and images as the
// caller's, until the file is written.
struct PageWriter::State {
  const PdfFaces* faces = nullptr;
  UsedFace regular;
  UsedFace bold;
  std::vector<std::string> pages;
  std::vector<std::shared_ptr<const PdfImage>> images;

  // Needs at least one page; new_page_writer adds the first.
  std::string& page() { return pages.back(); }
  core::Result<std::string> write() const;
};

core::Result<std::string> PageWriter::State::write() const {
  // Objects: catalog, page tree, information, shared resources, the
  // Unicode map, five per face in use, the images, then page and contents
  // for each page.
  constexpr std::size_t kCatalog = 1, kPageTree = 2, kInfo = 3, kResources = 4, kToUnicode = 5;
  std::size_t next = kToUnicode + 1;
  // exchange returns the number free so far and moves next past the block. With only the regular
  // face, one image and two pages, the face gets 6 to 10, the image 11, the pages 12 and 14, their
  // contents 13 and 15.
  const std::size_t regular_at = regular.used ? std::exchange(next, next + 5) : 0;
  const std::size_t bold_at = bold.used ? std::exchange(next, next + 5) : 0;
  const std::size_t images_at = std::exchange(next, next + images.size());
  const std::size_t pages_at = next;

  PdfFileBuilder file;
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) kids += ' ';
    kids += std::to_string(pages_at + i * 2) + " 0 R";
  }
  // The 2 here, and the 2 and 4 in the page objects below, are kPageTree and kResources written
  // out; renumber them together.
  file.object(kCatalog, "<< /Type /Catalog /Pages 2 0 R >>");
  file.object(kPageTree, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                             std::to_string(pages.size()) + " >>");
  file.object(kInfo, "<< /Title (Factuur) >>");
  // All pages share these resources, so a name must mean the same on each: F1 and F2 as draw_text
  // writes them, Im1 onwards as draw_logo does.
  std::string resources = "<< /ProcSet [/PDF /Text /ImageC] /Font <<";
  if (regular.used) resources += " /F1 " + std::to_string(regular_at) + " 0 R";
  if (bold.used) resources += " /F2 " + std::to_string(bold_at) + " 0 R";
  resources += " >>";
  if (!images.empty()) {
    resources += " /XObject <<";
    for (std::size_t i = 0; i < images.size(); ++i) {
      resources += " /Im" + std::to_string(i + 1) + " " + std::to_string(images_at + i) + " 0 R";
    }
    resources += " >>";
  }
  file.object(kResources, resources + " >>");
  file.stream(kToUnicode, faces->to_unicode);
  if (regular.used) {
    if (auto written = write_face(file, regular, regular_at, kToUnicode); !written) {
      return core::fail(written.error());
    }
  }
  if (bold.used) {
    if (auto written = write_face(file, bold, bold_at, kToUnicode); !written) {
      return core::fail(written.error());
    }
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::size_t number = pages_at + i * 2;
    file.object(number, "<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(kPageBox) +
                            " /Resources 4 0 R /Contents " + std::to_string(number + 1) +
                            " 0 R >>");
    auto content = zlib_compress(pages[i]);
    if (!content) return core::fail(content.error());
    file.stream(number + 1, *content);
  }
  // The images come last, into room made for them and the cross-reference
  // table: a logo may be most of the file.
  std::size_t room = 256 + 20 * (file.objects() + images.size() + 1);
  for (const auto& image : images) room += 256 + image->stream.size();
  file.reserve(room);
  for (std::size_t i = 0; i < images.size(); ++i) file.image(images_at + i, *images[i]);
  return std::move(file).finish(kCatalog, kInfo);
}

PdfLayout parse_pdf_layout(std::string_view text) {
  const std::string word = core::to_ascii_lower(core::trim_ws(text));
  if (word == "klassiek" || word == "classic") return PdfLayout::Klassiek;
  if (word == "compact") return PdfLayout::Compact;
  if (word == "ruim") return PdfLayout::Ruim;
  if (word == "strak") return PdfLayout::Strak;
  return PdfLayout::Modern;
}

float spacing_factor(PdfLayout layout) {
  switch (layout) {
    case PdfLayout::Compact:
    case PdfLayout::Strak:
      return 0.82f;
    case PdfLayout::Ruim:
      return 1.25f;
    case PdfLayout::Modern:
    case PdfLayout::Klassiek:
      break;
  }
  return 1.0f;
}

// Without the accent no colour operator is written at all, and everything stays in PDF's default
// black.
bool uses_accent(PdfLayout layout) {
  return layout != PdfLayout::Klassiek && layout != PdfLayout::Strak;
}

std::string truncate_chars(std::string_view text, std::size_t maximum) {
  std::size_t count = 0;
  std::size_t keep = 0;  // bytes of the first maximum - 1 characters
  for (std::size_t at = 0; at < text.size();) {
    at += next_code_point(text, at).second;
    ++count;
    // Leaves one character's place for the "…": "abcdef" with a maximum of 4 gives "abc…", while
    // "abcd" comes back whole. With a maximum of 1, a longer text becomes the "…" alone.
    if (count + 1 == maximum) keep = at;
    if (count > maximum) {
      return std::string(text.substr(0, maximum == 0 ? 0 : keep)) + "\u2026";
    }
  }
  return std::string(text);
}

core::Result<PageWriter> new_page_writer(std::string currency_symbol, const PdfStyle& style) {
  auto faces = pdf_faces();
  if (!faces) return core::fail(faces.error());
  auto state = std::make_unique<PageWriter::State>();
  state->faces = *faces;
  state->regular.face = &(*faces)->regular;
  state->bold.face = &(*faces)->bold;
  state->pages.emplace_back();
  return PageWriter(std::move(state), std::move(currency_symbol), style);
}

PageWriter::PageWriter(std::unique_ptr<State> state, std::string currency_symbol,
                       const PdfStyle& style)
    : state_(std::move(state)),
      currency_symbol_(std::move(currency_symbol)),
      factor_(spacing_factor(style.layout)),
      use_accent_(uses_accent(style.layout)),
      accent_(style.accent) {}

// Defined here because destroying the unique_ptr needs State to be complete. A writer moved from
// has no state left and may only be assigned to or destroyed.
PageWriter::PageWriter(PageWriter&&) noexcept = default;
PageWriter& PageWriter::operator=(PageWriter&&) noexcept = default;
PageWriter::~PageWriter() = default;

// The image must be non-null and its width above zero, since both are used unchecked. The top edge
// is fixed and the height follows the proportions: 400 by 200 pixels make 63.78 points, so the
// bottom edge is at 749.764. Drawing the same image twice embeds it twice.
void PageWriter::draw_logo(std::shared_ptr<const PdfImage> image) {
  const float height =
      static_cast<float>(image->height) * kLogoWidth / static_cast<float>(image->width);
  state_->images.push_back(std::move(image));
  std::string& page = state_->page();
  // An image fills the unit square, so the matrix both scales and places it; q and Q keep that
  // matrix from what is drawn next.
  page += "q ";
  append_real(page, kLogoWidth);
  page += " 0 0 ";
  append_real(page, height);
  page += ' ';
  append_real(page, 150.0f * kPointsPerMm);
  page += ' ';
  append_real(page, kLogoTop - height);
  page += " cm /Im";
  append_int(page, state_->images.size());
  page += " Do Q\n";
}

// In millimetres, the sum of the advances without kerning: 2000 units at size 10 are 20 points,
// about 7.06 mm.
float PageWriter::text_width(std::string_view text, float size, bool bold) const {
  const TrueTypeFont& font = (bold ? state_->bold : state_->regular).face->font;
  int width = 0;
  for_each_code(text, [&](std::uint16_t code) { width += font.advance(font.glyph(code)); });
  // Font units are thousandths of the size.
  return static_cast<float>(width) * size / 1000.0f / kPointsPerMm;
}

FittedText PageWriter::fit(std::string_view text, float size, float width, bool bold) const {
  const float natural = text_width(text, size, bold);
  if (natural < width) return {std::string(text), size};
  // Widths grow with the size, so the size that fits is found by
  // proportion, rounded down to a tenth of a point.
  float smaller = std::floor(size * width / natural * 10.0f) / 10.0f;
  // The text must be narrower than the width, not equal: 50 mm at size 10 into 40 mm gives 8.0 by
  // proportion, filling it exactly, so a step to 7.9 follows.
  while (smaller >= kSmallestFittedSize && text_width(text, smaller, bold) >= width) {
    smaller -= 0.1f;
  }
  if (smaller >= kSmallestFittedSize) return {std::string(text), smaller};
  // The longest beginning that fits with "…" after it; a blank before the
  // "…" is left out.
  std::vector<std::size_t> ends;  // byte ends of the characters
  for (std::size_t at = 0; at < text.size();) {
    at += next_code_point(text, at).second;
    ends.push_back(at);
  }
  // n runs from one less than the number of characters down to 1, so the full text, known not to
  // fit, is not tried again; each cut is measured with its "…".
  for (std::size_t n = ends.size(); n-- > 1;) {
    const std::string cut = std::string(core::trim_ws(text.substr(0, ends[n - 1]))) + "\u2026";
    if (text_width(cut, kSmallestFittedSize, bold) < width) return {cut, kSmallestFittedSize};
  }
  return {"\u2026", kSmallestFittedSize};
}

void PageWriter::draw_text(std::string_view text, float size, float x, float y, bool bold) {
  // Returns before the face counts as used, so empty texts embed no font.
  if (text.empty()) return;
  UsedFace& face = bold ? state_->bold : state_->regular;
  face.used = true;
  std::string& page = state_->page();
  page += bold ? "BT /F2 " : "BT /F1 ";
  append_real(page, size);
  page += " Tf ";
  append_real(page, x * kPointsPerMm);
  page += ' ';
  append_real(page, y * kPointsPerMm);
  page += " Td <";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for_each_code(text, [&](std::uint16_t code) {
    // Without the mark the file would lack the code's width and, unless another code shares it,
    // its glyph.
    face.mark(code);
    const char hex[] = {kHex[code >> 12], kHex[code >> 8 & 15], kHex[code >> 4 & 15],
                        kHex[code & 15]};
    page.append(hex, 4);
  });
  page += "> Tj ET\n";
}

// Colours all filling, text included, until end_accent_fill; a page begun between the two starts
// black again, since each page starts from PDF's defaults.
void PageWriter::begin_accent_fill() {
  if (!use_accent_) return;
  append_colour(state_->page(), accent_, "rg");
}

void PageWriter::end_accent_fill() {
  if (!use_accent_) return;
  state_->page() += "0 0 0 rg\n";
}

void PageWriter::draw_accent_text(std::string_view text, float size, float x) {
  begin_accent_fill();
  draw_text(text, size, x, y_, true);
  end_accent_fill();
}

void PageWriter::draw_rule() {
  std::string& page = state_->page();
  // Lines take the stroking colour, RG, which is separate from the fill colour of text.
  if (use_accent_) append_colour(page, accent_, "RG");
  append_real(page, 20.0f * kPointsPerMm);
  page += ' ';
  append_real(page, y_ * kPointsPerMm);
  page += " m ";
  append_real(page, 190.0f * kPointsPerMm);
  page += ' ';
  append_real(page, y_ * kPointsPerMm);
  page += " l S\n";
  if (use_accent_) page += "0 0 0 RG\n";
}

// What is left of the step at a page break is dropped: the new page starts at kTop.
void PageWriter::advance(float step) {
  y_ -= step * factor_;
  if (y_ < kBottom) new_page();
}

// Breaks before a block that would cross the bottom margin. room is taken as given, without the
// layout's factor that advance applies.
void PageWriter::ensure_room(float room) {
  if (y_ - room < kBottom) new_page();
}

void PageWriter::new_page() {
  state_->pages.emplace_back();
  y_ = kTop;
}

// Writing leaves the state as it was, so the writer can still draw and be finished again.
core::Result<std::string> PageWriter::finish_pdf() {
  auto pdf = state_->write();
  if (!pdf) {
    return core::fail(core::DomainError::internal("pdf: the document could not be written",
                                                  {pdf.error().debug()}));
  }
  return pdf;
}

std::string PageWriter::money_text(const core::Decimal& amount) const {
  return currency_symbol_ + " " + core::format_money(amount);
}

int PageWriter::page_count() const {
  return static_cast<int>(state_->pages.size());
}

// True for every writer new_page_writer returns, since it fails when the faces cannot be loaded.
bool PageWriter::embedded_fonts() const {
  return state_->faces != nullptr;
}

}  // namespace brevano::documents
