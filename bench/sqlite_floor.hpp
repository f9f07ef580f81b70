// What the benchmarks that measure a store against its floor share: a
// migrated database file in a temporary folder, opened both as a pool and as
// a bare sqlite3 connection, the few C API steps the floors are written
// with (statements prepared once, texts bound without a copy, columns read
// by position), and a connection of its own for floors that write.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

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
    fmt::print(stderr, "{}: {}\n", sql, sqlite3_errmsg(db));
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

// Steps to the end and resets; true when the statement ran to its end.
inline bool run(sqlite3_stmt* stmt) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE;
}

// A NULL column reads as the empty text.
inline std::string text(sqlite3_stmt* stmt, int column) {
  const auto* bytes = sqlite3_column_text(stmt, column);
  return bytes == nullptr ? std::string()
                          : std::string(reinterpret_cast<const char*>(bytes),
                                        sqlite3_column_bytes(stmt, column));
}
inline std::optional<std::string> optional_text(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return text(stmt, column);
}

// A bare connection of its own beside the pool, for floors that write:
// opened as the pool opens its connections, statements finalised when it
// goes, and write transactions taken as the store takes them (BEGIN
// IMMEDIATE under an in-process writer lock).
struct RawSqlite {
  sqlite3* db = nullptr;

  explicit RawSqlite(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    begin_ = prepare("BEGIN IMMEDIATE");
    commit_ = prepare("COMMIT");
  }
  ~RawSqlite() {
    for (auto* stmt : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;

  sqlite3_stmt* prepare(const char* sql) {
    statements_.push_back(bench::prepare(db, sql));
    return statements_.back();
  }
  bool run(sqlite3_stmt* stmt) { return bench::run(stmt); }
  // BEGIN IMMEDIATE, body(), COMMIT under `writer`; rolled back on failure.
  template <class Body>
  bool transaction(std::mutex& writer, Body&& body) {
    std::lock_guard lock(writer);
    const bool ok = run(begin_) && body() && run(commit_);
    if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
  }

 private:
  std::vector<sqlite3_stmt*> statements_;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

// The commits of creating and finalising one invoice of the company
// `default` (relation 000001, one line) as the store makes them: the draft
// with its line; the counter draw; the numbered document with its line
// written again.
class InvoiceCommits {
 public:
  // `counter` names a sequences row of its own; numbers are
  // "<prefix><4 digits>".
  InvoiceCommits(RawSqlite& raw, std::mutex& writer, std::string counter, std::string prefix)
      : raw_(raw), writer_(writer), counter_(std::move(counter)), prefix_(std::move(prefix)) {
    insert_doc_ = raw.prepare(
        "INSERT INTO invoices (company_id, id, kind, number, source_id, relation_id, issue_date, "
        "due_date, currency, reference, notes, discount_pct, oss_country, status, "
        "prices_include_vat) VALUES ('default', ?1, 'invoice', NULL, NULL, '000001', ?2, ?3, "
        "'EUR', NULL, NULL, NULL, NULL, 'draft', 0)");
    insert_line_ = raw.prepare(
        "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, line_type, description, "
        "quantity, unit, unit_price, vat, discount_pct, catalog_item_id) VALUES ('default', ?1, "
        "1, 'item', 'Advies', '2', 'uur', '85.50', 'standard', NULL, NULL)");
    raise_ = raw.prepare(
        "INSERT INTO sequences (company_id, name, current) VALUES ('default', ?1, 1) "
        "ON CONFLICT(company_id, name) DO UPDATE SET current = current + 1");
    read_ = raw.prepare("SELECT current FROM sequences WHERE company_id = 'default' AND name = ?1");
    update_doc_ = raw.prepare(
        "UPDATE invoices SET number = ?2, relation_id = '000001', issue_date = ?3, due_date = ?4, "
        "currency = 'EUR', reference = NULL, notes = NULL, status = 'sent', prices_include_vat = "
        "0, kind = 'invoice', source_id = NULL, discount_pct = NULL, oss_country = NULL WHERE "
        "company_id = 'default' AND id = ?1");
    delete_lines_ =
        raw.prepare("DELETE FROM invoice_lines WHERE company_id = 'default' AND invoice_id = ?1");
  }

  // The draft with its line, one commit.
  bool create(const std::string& id, const std::string& issue,
              const std::optional<std::string>& due) {
    return raw_.transaction(writer_, [&] {
      bind_text(insert_doc_, 1, id);
      bind_text(insert_doc_, 2, issue);
      bind_optional(insert_doc_, 3, due);
      bind_text(insert_line_, 1, id);
      return run(insert_doc_) && run(insert_line_);
    });
  }

  // The counter draw and the numbered document, two commits; the number
  // drawn, nullopt when a commit failed.
  std::optional<std::string> number(const std::string& id, const std::string& issue,
                                    const std::optional<std::string>& due) {
    const auto transaction = [&](auto&& body) { return raw_.transaction(writer_, body); };
    std::string number;
    bool ok = transaction([&] {
      bind_text(raise_, 1, counter_);
      bind_text(read_, 1, counter_);
      if (!run(raise_) || sqlite3_step(read_) != SQLITE_ROW) return false;
      number = fmt::format("{}{:04}", prefix_, sqlite3_column_int64(read_, 0));
      sqlite3_reset(read_);
      return true;
    });
    ok = ok && transaction([&] {
           bind_text(update_doc_, 1, id);
           bind_text(update_doc_, 2, number);
           bind_text(update_doc_, 3, issue);
           bind_optional(update_doc_, 4, due);
           bind_text(delete_lines_, 1, id);
           bind_text(insert_line_, 1, id);
           return run(update_doc_) && run(delete_lines_) && run(insert_line_);
         });
    if (!ok) return std::nullopt;
    return number;
  }

  // Both of the above: the number drawn for document `id`; nullopt when a
  // commit failed.
  std::optional<std::string> create_and_number(const std::string& id, const std::string& issue,
                                               const std::optional<std::string>& due) {
    if (!create(id, issue, due)) return std::nullopt;
    return number(id, issue, due);
  }

 private:
  RawSqlite& raw_;
  std::mutex& writer_;
  std::string counter_;
  std::string prefix_;
  sqlite3_stmt* insert_doc_;
  sqlite3_stmt* insert_line_;
  sqlite3_stmt* raise_;
  sqlite3_stmt* read_;
  sqlite3_stmt* update_doc_;
  sqlite3_stmt* delete_lines_;
};

}  // namespace brevano::bench
