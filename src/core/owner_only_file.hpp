// Writing a small file that only its owner may read (keys, generated
// passwords), atomically: readers and a crash see the old content or the new
// one, never half of it.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace brevano::core {

// Writes `bytes` to a new temporary file beside `path` (mode 0600, created
// exclusively, so nothing planted there is reused), flushes it to disk and
// renames it over `path`, then flushes the folder. Whatever stood at `path`
// is replaced, a symbolic link included, never followed. Returns the error
// of the failing step (the temporary file is then removed), or no error.
// Thread-safe; two writers of one path leave one of the two contents.
std::error_code write_owner_only(const std::filesystem::path& path, std::string_view bytes);

}  // namespace brevano::core
