// The files libharu loads the two DejaVu Sans subsets from. libharu 2.3.0
// reads TrueType fonts only from a path, and reads them again while saving,
// so the bytes carried in the program are put once per process into sealed
// in-memory files (no temporary folder needed) and reached by path from any
// working directory.
//
// Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brevano::documents {

struct FontFiles {
  std::string regular;
  std::string bold;
};

// libharu 2.3.0 gives its fonts in UTF-8 a ToUnicode map that sends every
// code to 0 (a "begincidrange" where a character map belongs), so readers
// that trust the map, as they should, extract no text. Its character codes
// are the Unicode values themselves (two bytes each), so the right map is
// the identity on the 16-bit plane. Returns `pdf` with the stream of every
// ToUnicode object replaced by that map and the cross-reference table
// rewritten; a file not laid out as libharu writes it comes back unchanged.
std::string with_identity_to_unicode(std::string pdf);

// The paths of both files, made on the first call that succeeds. Fails as
// Internal "pdf: the embedded fonts cannot be loaded" (the cause as detail)
// when the in-memory files cannot be made; a render then fails too.
core::Result<FontFiles> font_files();

}  // namespace brevano::documents
