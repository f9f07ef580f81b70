// The one reading of DATABASE_URL: "sqlite:path", "sqlite://path" and
// "sqlite::memory:" become the file path handed to SQLite (":memory:" for an
// in-memory database). The start-up uses the same reading to find the folder
// of the database and of the key file.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brevano::storage {

// The in-memory database's path as SQLite knows it.
inline constexpr std::string_view kMemoryPath = ":memory:";

// The database file path of a DATABASE_URL, or Storage for a text that is no
// sqlite URL or names no path. A query part ("?mode=rwc") is not part of the
// path and is dropped.
core::Result<std::string> database_path_from_url(std::string_view url);

// True for the path of an in-memory database.
bool is_memory_path(std::string_view path);

}  // namespace brevano::storage
