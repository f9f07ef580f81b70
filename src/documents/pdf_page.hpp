// The drawing model of the built-in PDF: a PageWriter holds one PDF under
// construction (A4 pages, DejaVu Sans Book and Bold embedded), a vertical
// cursor in millimetres that only moves down, the spacing factor and accent
// colour of the company's style, and starts a new page when the cursor runs
// into the bottom margin. The document and reminder-letter layouts are
// straight-line programs over it. Columns are fixed x positions and long
// texts are cut by counting characters; only a label that stands beside an
// amount is measured, so that it never runs into it (fit()).
//
// Positions are millimetres from the lower-left corner, y upwards; a text's
// baseline starts at (x, y). Font sizes are points.
//
// A PageWriter belongs to the one call that renders a document; it is not
// shared. Separate writers may run on separate threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/decimal.hpp"
#include "core/money.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "documents/document_data.hpp"
#include "documents/pdf_image.hpp"

namespace brevano::documents {

// The style number of the `pdf_layout` setting: it decides the spacing
// factor and whether the accent colour is used, nothing else.
enum class PdfLayout { Modern = 0, Klassiek = 1, Compact = 2, Ruim = 3, Strak = 4 };

// Trimmed, ASCII letters lower-cased: "klassiek" and "classic" give
// Klassiek, "compact" Compact, "ruim" Ruim, "strak" Strak; anything else
// (also "modern" and the empty text) Modern.
PdfLayout parse_pdf_layout(std::string_view text);
// 1.0 for Modern and Klassiek, 0.82 for Compact and Strak, 1.25 for Ruim.
float spacing_factor(PdfLayout layout);
// Modern, Compact and Ruim draw titles, captions, totals and rules in the
// accent colour; Klassiek and Strak in black.
bool uses_accent(PdfLayout layout);

struct PdfStyle {
  // Printed (trimmed) at the bottom of the last page when not blank.
  std::optional<std::string> footer;
  // The company's logo as the PDF embeds it (logo_cache.hpp); none when the
  // company has none or its file makes no image.
  std::shared_ptr<const PdfImage> logo;
  PdfLayout layout = PdfLayout::Modern;
  Rgb accent{37, 99, 235};
};

using core::currency_symbol;

// The first `maximum` − 1 characters and "…" when the text has more than
// `maximum` Unicode characters; otherwise the text unchanged.
std::string truncate_chars(std::string_view text, std::size_t maximum);

using core::next_code_point;

// A text as it fits a width: the text itself or a cut one ending in "…",
// and the size in points to draw it at.
struct FittedText {
  std::string text;
  float size = 0;
};

class PageWriter {
 public:
  static constexpr float kTop = 285.0f;
  static constexpr float kBottom = 20.0f;
  // The smallest size fit() sets a text at before it cuts it.
  static constexpr float kSmallestFittedSize = 5.0f;

  PageWriter(PageWriter&&) noexcept;
  PageWriter& operator=(PageWriter&&) noexcept;
  ~PageWriter();

  // Places the image 45 mm wide, aspect kept, left edge at x 150 mm and top
  // edge at y 287 mm. The writer shares the image, never copies it before
  // the file is written.
  void draw_logo(std::shared_ptr<const PdfImage> image);
  // One text run in the fill colour in force (black unless a caller set
  // another).
  void draw_text(std::string_view text, float size, float x, float y, bool bold);
  // Bold at the cursor's y; in the accent colour when the style uses it.
  void draw_accent_text(std::string_view text, float size, float x);
  // The advance width of `text` in millimetres, in the font that would draw
  // it.
  float text_width(std::string_view text, float size, bool bold) const;
  // `text` at `size` when it is narrower than `width` millimetres; else at
  // the size that makes it so, but not below kSmallestFittedSize; below that
  // it is cut at that size, ending in "…".
  FittedText fit(std::string_view text, float size, float width, bool bold) const;
  // A line from 20 mm to 190 mm at the cursor's y, in the accent colour when
  // the style uses it; the PDF's default width of 1 pt.
  void draw_rule();
  // y − step × factor; below 20 mm a new page starts.
  void advance(float step);
  // A new page when fewer than `room` mm (not scaled) remain above 20 mm.
  void ensure_room(float room);
  // Closes the current page and starts an empty one with y at 285.
  void new_page();
  // The fill colour for a text drawn at a fixed place in the accent: the
  // accent when the style uses it (then end_accent_fill returns to black);
  // both do nothing in a style without accent.
  void begin_accent_fill();
  void end_accent_fill();

  // The PDF file: every font only with the glyphs the document shows. Fails
  // as Internal "pdf: the document could not be written" when compressing
  // a page or a font failed (out of memory); never a partial file.
  core::Result<std::string> finish_pdf();

  float y() const { return y_; }
  void set_y(float y) { y_ = y; }
  const std::string& currency() const { return currency_symbol_; }
  // The currency symbol, a blank and format_money of the amount.
  std::string money_text(const core::Decimal& amount) const;
  int page_count() const;
  // True when the embedded fonts are in use: always, as a writer is never
  // made without them.
  bool embedded_fonts() const;

 private:
  struct State;
  explicit PageWriter(std::unique_ptr<State> state, std::string currency_symbol,
                      const PdfStyle& style);
  friend core::Result<PageWriter> new_page_writer(std::string currency_symbol,
                                                  const PdfStyle& style);

  std::unique_ptr<State> state_;
  std::string currency_symbol_;
  float y_ = kTop;
  float factor_ = 1.0f;
  bool use_accent_ = true;
  Rgb accent_;
};

// Creates the document titled "Factuur" with an empty first page. Fails as
// Internal "pdf: the embedded fonts cannot be loaded" when the fonts cannot
// be had.
core::Result<PageWriter> new_page_writer(std::string currency_symbol, const PdfStyle& style);

}  // namespace brevano::documents
