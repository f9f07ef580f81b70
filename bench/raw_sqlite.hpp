// The floor of the store benchmarks: one connection of the sqlite3 C API,
// opened as the pool opens its own (busy timeout, WAL), statements prepared
// once, and write transactions under an in-process writer lock as the
// store takes them.
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brevano::bench {

struct RawSqlite {
  sqlite3* db = nullptr;
  std::vector<sqlite3_stmt*> statements;

  explicit RawSqlite(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    begin_ = prepare("BEGIN IMMEDIATE");
    commit_ = prepare("COMMIT");
  }
  ~RawSqlite() {
    for (auto* s : statements) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;

  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    statements.push_back(s);
    return s;
  }
  // Steps the statement to its end and resets it.
  bool run(sqlite3_stmt* s) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
  }
  bool exec(sqlite3_stmt* s) { return run(s); }
  // BEGIN IMMEDIATE, body(), COMMIT under `writer`; rolled back on failure.
  template <class Body>
  bool transaction(std::mutex& writer, Body&& body) {
    std::lock_guard lock(writer);
    const bool ok = run(begin_) && body() && run(commit_);
    if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
  }

 private:
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

inline void bind_text(sqlite3_stmt* s, int i, std::string_view t) {
  sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

}  // namespace brevano::bench
