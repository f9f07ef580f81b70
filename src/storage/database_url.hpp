// The one reading of DATABASE_URL: "sqlite:" or "sqlite://", the file path
// (percent escapes decoded; ":memory:" for a database held in memory), and
// optionally "?" with the parameters `mode` (ro, rw, rwc, memory), `cache`
// (shared, private), `immutable` (true, false, 1, 0) and `vfs`. Any other
// parameter or value makes the URL invalid. The start-up uses the same
// reading to find the folder of the database and of the key file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brevano::storage {

// The in-memory database's path as SQLite knows it.
inline constexpr std::string_view kMemoryPath = ":memory:";

enum class OpenMode { ReadOnly, ReadWrite, ReadWriteCreate, Memory };
enum class CacheMode { Shared, Private };

// What the URL's parameters ask of every connection. The file is created
// when missing whatever the mode says, except for a read-only database.
struct OpenParameters {
  std::optional<OpenMode> mode;
  std::optional<CacheMode> cache;
  bool immutable = false;
  std::optional<std::string> vfs;

  friend bool operator==(const OpenParameters&, const OpenParameters&) = default;
};

struct DatabaseUrl {
  std::string path;
  OpenParameters parameters;
};

// The parts of a DATABASE_URL, or Storage for a text that is no sqlite URL,
// names no path, or holds a parameter or value that is not one of the above.
core::Result<DatabaseUrl> parse_database_url(std::string_view url);

// True for the path of an in-memory database.
bool is_memory_path(std::string_view path);

// True when every connection with these parameters would see a database of
// its own in memory unless they share one connection.
bool is_in_memory(std::string_view path, const OpenParameters& parameters);

}  // namespace brevano::storage
