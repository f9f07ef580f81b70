// The bytes of the two DejaVu Sans subsets the built-in PDF embeds (Book and
// Bold, made by scripts/make-font-subsets), generated at build time from the
// .ttf files in fonts/. Read-only data.
#pragma once

#include <cstddef>

namespace brevano::documents::font_data {

extern const unsigned char dejavu_sans_book[];
extern const std::size_t dejavu_sans_book_size;
extern const unsigned char dejavu_sans_bold[];
extern const std::size_t dejavu_sans_bold_size;

}  // namespace brevano::documents::font_data
