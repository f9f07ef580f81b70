// What the benchmarks that measure a store against its floor share: a
// migrated database file in a temporary folder, opened both as a pool and as
// a bare sqlite3 connection, and the few C API steps the floors are written
// with (statements prepared once, texts bound without a copy, columns read
// by position).
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "storage/db.hpp"
#include "storage/migrations.hpp"

namespace brevano::bench {

inline std::string temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brevano-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// Removed with its folder when it goes.
struct MigratedDatabase {
  MigratedDatabase() {
    path = temp_dir() + "/bench.db";
    pool = *storage::Pool::open(path);
    if (!storage::run_migrations(*pool)) std::abort();
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(raw, 10000);
    sqlite3_exec(raw, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  }
  ~MigratedDatabase() {
    sqlite3_close_v2(raw);
    pool.reset();
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  }
  MigratedDatabase(const MigratedDatabase&) = delete;
  MigratedDatabase& operator=(const MigratedDatabase&) = delete;

  std::string path;
  std::shared_ptr<storage::Pool> pool;
  sqlite3* raw = nullptr;
};

inline sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    std::abort();
  }
  return stmt;
}

inline void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}
inline void bind_optional(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
  if (text) {
    bind_text(stmt, index, *text);
  } else {
    sqlite3_bind_null(stmt, index);
  }
}

// Steps to the end and resets.
inline void run(sqlite3_stmt* stmt) {
  while (sqlite3_step(stmt) == SQLITE_ROW) {
  }
  sqlite3_reset(stmt);
}

inline std::string text(sqlite3_stmt* stmt, int column) {
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                     sqlite3_column_bytes(stmt, column));
}
inline std::optional<std::string> optional_text(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return text(stmt, column);
}

}  // namespace brevano::bench
