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

namespace brevano::documents {

struct FontFiles {
  std::string regular;
  std::string bold;
};

// The paths of both files, each checked to be present with its full size;
// nothing when they cannot be written (the caller then falls back to the
// standard fonts).
std::optional<FontFiles> font_files();

}  // namespace brevano::documents
