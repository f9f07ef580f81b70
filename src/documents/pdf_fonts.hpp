// The files libharu loads the two DejaVu Sans subsets from. libharu 2.3.0
// reads TrueType fonts only from a path, and reads them again while saving,
// so the bytes carried in the program are written once per process to
// owner-only temporary files and found there from any working directory.
//
// Thread-safe: one lock guards the paths; a file that has gone missing (a
// temp cleaner) is written again on the next call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// The paths of both files, each checked to be present with its full size;
// nothing when they cannot be written (the caller then falls back to the
// standard fonts).
std::optional<FontFiles> font_files();

}  // namespace brevano::documents
