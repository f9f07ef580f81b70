// The two DejaVu Sans faces of the built-in PDF (Book and Bold), prepared
// once per process from the font bytes inside the program: each font read
// and its glyphs compressed, the map from character codes to glyphs and the
// map back to Unicode compressed once. A document then only adds the glyphs
// it shows and the widths of the characters it uses.
//
// Character codes in the PDF are the Unicode values of the Basic
// Multilingual Plane, two bytes each, so the Unicode map is the identity.
//
// Thread-safe; the faces live as long as the process.
#pragma once

#include <string>

#include "core/result.hpp"
#include "documents/truetype.hpp"

namespace brevano::documents {

struct PdfFace {
  TrueTypeFont font;
  // The font's name in the PDF, before the subset's tag.
  std::string name;
  // The font descriptor's flags: non-symbolic, and bold for the bold face.
  int flags = 0;
  // Glyph numbers of the codes 0 to 0xFFFF, two bytes each, as a zlib
  // stream.
  std::string code_to_glyph;
};

struct PdfFaces {
  PdfFace regular;
  PdfFace bold;
  // The identity map from codes to Unicode, as a zlib stream.
  std::string to_unicode;
};

// The faces, prepared on the first call that succeeds; a failure is not
// remembered, so a later call tries again. Fails as Internal "pdf: the
// embedded fonts cannot be loaded" with the cause as detail.
core::Result<const PdfFaces*> pdf_faces();

}  // namespace brevano::documents
