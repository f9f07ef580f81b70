#include "documents/pdf_page.hpp"

#include <hpdf.h>

#include <cmath>
#include <utility>
#include <vector>

#include "core/money.hpp"
#include "core/text.hpp"
#include "documents/image_decode.hpp"
#include "documents/pdf_fonts.hpp"

namespace brevano::documents {

namespace {

constexpr float kPointsPerMm = 2.834646f;
constexpr float kPageWidth = 595.2756f;
constexpr float kPageHeight = 841.8898f;
constexpr float kLogoWidth = 127.55907f;  // 45 mm
constexpr float kLogoTop = 813.5434f;     // 287 mm
// A text runs off the page long before this; the cap keeps libharu's own
// string limit (an error that would spoil the whole document) out of reach.
constexpr std::size_t kMaxTextBytes = 4096;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Text for the UTF-8 encoder of the embedded fonts: well-formed, within the
// Basic Multilingual Plane (libharu's encoder reads no more), no NUL (the
// C interface would end the text there). Anything else becomes "?".
std::string for_embedded_font(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size() && out.size() < kMaxTextBytes;) {
    auto [c, length] = next_code_point(text, at);
    at += length;
    if (c == 0 || c == 0xfffd || c > 0xffff) c = '?';
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

// The library's errors are recorded here, never thrown or jumped over: the
// first one decides that the document fails.
struct PageWriter::State {
  struct Free {
    void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
  };
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, Free> doc;
  HPDF_Page page = nullptr;
  HPDF_Font regular = nullptr;
  HPDF_Font bold = nullptr;
  bool embedded = false;
  int pages = 0;
  HPDF_STATUS error = HPDF_OK;
  HPDF_STATUS detail = 0;

  static void on_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
    auto* state = static_cast<State*>(user_data);
    if (state->error == HPDF_OK) {
      state->error = error_no;
      state->detail = detail_no;
    }
  }

  void clear_error() {
    HPDF_ResetError(doc.get());
    error = HPDF_OK;
    detail = 0;
  }

  void add_page() {
    page = HPDF_AddPage(doc.get());
    HPDF_Page_SetWidth(page, kPageWidth);
    HPDF_Page_SetHeight(page, kPageHeight);
    ++pages;
  }

  // Both DejaVu Sans subsets; a document without them would print wrong
  // glyphs, so failing here fails the render.
  core::Result<void> load_embedded_fonts() {
    auto files = font_files();
    if (!files) return core::fail(files.error());
    if (HPDF_UseUTFEncodings(doc.get()) == HPDF_OK) {
      const char* regular_name =
          HPDF_LoadTTFontFromFile(doc.get(), files->regular.c_str(), HPDF_TRUE);
      const char* bold_name = HPDF_LoadTTFontFromFile(doc.get(), files->bold.c_str(), HPDF_TRUE);
      if (regular_name && bold_name) {
        regular = HPDF_GetFont(doc.get(), regular_name, "UTF-8");
        bold = HPDF_GetFont(doc.get(), bold_name, "UTF-8");
      }
    }
    if (!regular || !bold || error != HPDF_OK) {
      return core::fail(core::DomainError::internal("pdf: the embedded fonts cannot be loaded",
                                                    {"libharu error " + std::to_string(error)}));
    }
    embedded = true;
    return {};
  }
};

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

bool uses_accent(PdfLayout layout) {
  return layout != PdfLayout::Klassiek && layout != PdfLayout::Strak;
}

std::string truncate_chars(std::string_view text, std::size_t maximum) {
  std::size_t count = 0;
  std::size_t keep = 0;  // bytes of the first maximum - 1 characters
  for (std::size_t at = 0; at < text.size();) {
    at += next_code_point(text, at).second;
    ++count;
    if (count + 1 == maximum) keep = at;
    if (count > maximum) {
      return std::string(text.substr(0, maximum == 0 ? 0 : keep)) + "\u2026";
    }
  }
  return std::string(text);
}

core::Result<PageWriter> new_page_writer(std::string currency_symbol, const PdfStyle& style) {
  auto state = std::make_unique<PageWriter::State>();
  state->doc.reset(HPDF_New(&PageWriter::State::on_error, state.get()));
  if (!state->doc) return core::fail(core::DomainError::internal("pdf: cannot create a document"));
  HPDF_SetCompressionMode(state->doc.get(), HPDF_COMP_ALL);
  HPDF_SetInfoAttr(state->doc.get(), HPDF_INFO_TITLE, "Factuur");
  if (auto fonts = state->load_embedded_fonts(); !fonts) return core::fail(fonts.error());
  if (state->error != HPDF_OK) {
    return core::fail(core::DomainError::internal(
        "pdf: cannot set up the document", {"libharu error " + std::to_string(state->error)}));
  }
  state->add_page();
  return PageWriter(std::move(state), std::move(currency_symbol), style);
}

PageWriter::PageWriter(std::unique_ptr<State> state, std::string currency_symbol,
                       const PdfStyle& style)
    : state_(std::move(state)),
      currency_symbol_(std::move(currency_symbol)),
      factor_(spacing_factor(style.layout)),
      use_accent_(uses_accent(style.layout)),
      accent_(style.accent) {}

PageWriter::PageWriter(PageWriter&&) noexcept = default;
PageWriter& PageWriter::operator=(PageWriter&&) noexcept = default;
PageWriter::~PageWriter() = default;

void PageWriter::draw_logo(std::string_view bytes) {
  auto decoded = decode_image(bytes);
  if (!decoded) return;
  const bool clean = state_->error == HPDF_OK;
  HPDF_Image image =
      HPDF_LoadRawImageFromMem(state_->doc.get(), decoded->samples.data(), decoded->width,
                               decoded->height, HPDF_CS_DEVICE_RGB, 8);
  if (!image) {
    // A logo the library refuses is left out; it must not spoil the
    // document. Its error is sticky in the library, so it is cleared, but
    // only when it is the first one.
    if (clean) state_->clear_error();
    return;
  }
  const float height =
      static_cast<float>(decoded->height) * kLogoWidth / static_cast<float>(decoded->width);
  HPDF_Page_DrawImage(state_->page, image, 150.0f * kPointsPerMm, kLogoTop - height, kLogoWidth,
                      height);
}

float PageWriter::text_width(std::string_view text, float size, bool bold) const {
  const std::string encoded = for_embedded_font(text);
  if (encoded.empty()) return 0;
  const HPDF_TextWidth width = HPDF_Font_TextWidth(
      bold ? state_->bold : state_->regular, reinterpret_cast<const HPDF_BYTE*>(encoded.data()),
      static_cast<HPDF_UINT>(encoded.size()));
  // Font units are thousandths of the size.
  return static_cast<float>(width.width) * size / 1000.0f / kPointsPerMm;
}

FittedText PageWriter::fit(std::string_view text, float size, float width, bool bold) const {
  const float natural = text_width(text, size, bold);
  if (natural < width) return {std::string(text), size};
  // Widths grow with the size, so the size that fits is found by
  // proportion, rounded down to a tenth of a point.
  float smaller = std::floor(size * width / natural * 10.0f) / 10.0f;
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
  for (std::size_t n = ends.size(); n-- > 1;) {
    const std::string cut = std::string(core::trim_ws(text.substr(0, ends[n - 1]))) + "\u2026";
    if (text_width(cut, kSmallestFittedSize, bold) < width) return {cut, kSmallestFittedSize};
  }
  return {"\u2026", kSmallestFittedSize};
}

void PageWriter::draw_text(std::string_view text, float size, float x, float y, bool bold) {
  const std::string encoded = for_embedded_font(text);
  if (encoded.empty()) return;
  HPDF_Page page = state_->page;
  HPDF_Page_BeginText(page);
  HPDF_Page_SetFontAndSize(page, bold ? state_->bold : state_->regular, size);
  HPDF_Page_TextOut(page, x * kPointsPerMm, y * kPointsPerMm, encoded.c_str());
  HPDF_Page_EndText(page);
}

void PageWriter::begin_accent_fill() {
  if (!use_accent_) return;
  HPDF_Page_SetRGBFill(state_->page, accent_.red / 255.0f, accent_.green / 255.0f,
                       accent_.blue / 255.0f);
}

void PageWriter::end_accent_fill() {
  if (!use_accent_) return;
  HPDF_Page_SetRGBFill(state_->page, 0, 0, 0);
}

void PageWriter::draw_accent_text(std::string_view text, float size, float x) {
  begin_accent_fill();
  draw_text(text, size, x, y_, true);
  end_accent_fill();
}

void PageWriter::draw_rule() {
  HPDF_Page page = state_->page;
  if (use_accent_) {
    HPDF_Page_SetRGBStroke(page, accent_.red / 255.0f, accent_.green / 255.0f,
                           accent_.blue / 255.0f);
  }
  HPDF_Page_MoveTo(page, 20.0f * kPointsPerMm, y_ * kPointsPerMm);
  HPDF_Page_LineTo(page, 190.0f * kPointsPerMm, y_ * kPointsPerMm);
  HPDF_Page_Stroke(page);
  if (use_accent_) HPDF_Page_SetRGBStroke(page, 0, 0, 0);
}

void PageWriter::advance(float step) {
  y_ -= step * factor_;
  if (y_ < kBottom) new_page();
}

void PageWriter::ensure_room(float room) {
  if (y_ - room < kBottom) new_page();
}

void PageWriter::new_page() {
  state_->add_page();
  y_ = kTop;
}

core::Result<std::string> PageWriter::finish_pdf() {
  HPDF_Doc doc = state_->doc.get();
  if (state_->error == HPDF_OK) HPDF_SaveToStream(doc);
  if (state_->error != HPDF_OK) {
    return core::fail(
        core::DomainError::internal("pdf: the document could not be written",
                                    {"libharu error " + std::to_string(state_->error) + " detail " +
                                     std::to_string(state_->detail)}));
  }
  HPDF_UINT32 size = HPDF_GetStreamSize(doc);
  std::string out(size, '\0');
  HPDF_UINT32 read = size;
  const HPDF_STATUS status =
      HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(out.data()), &read);
  // Reading the whole stream may report its end; only a short read fails.
  if ((status != HPDF_OK && status != HPDF_STREAM_EOF) || read != size) {
    return core::fail(core::DomainError::internal("pdf: the document could not be read back"));
  }
  return with_identity_to_unicode(std::move(out));
}

std::string PageWriter::money_text(const core::Decimal& amount) const {
  return currency_symbol_ + " " + core::format_money(amount);
}

int PageWriter::page_count() const {
  return state_->pages;
}

bool PageWriter::embedded_fonts() const {
  return state_->embedded;
}

}  // namespace brevano::documents
