#include "storage/db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "storage/database_url.hpp"

namespace brevano::storage {

using core::DomainError;
using core::fail;
using core::Result;

namespace {

// The pool whose writer lock this thread holds, if any.
thread_local const Pool* tl_writer_pool = nullptr;

DomainError sqlite_error(sqlite3* db) {
  return DomainError::storage(sqlite3_errmsg(db));
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

std::vector<std::string> names_of(sqlite3_stmt* stmt) {
  std::vector<std::string> names;
  const int count = sqlite3_column_count(stmt);
  names.reserve(count);
  for (int i = 0; i < count; ++i) names.emplace_back(sqlite3_column_name(stmt, i));
  return names;
}

}  // namespace

struct Statement::Cached {
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> names;
  bool busy = false;
  ~Cached() { sqlite3_finalize(stmt); }
};

// ---------------------------------------------------------------- Row

int Row::index_of(std::string_view column) {
  const auto& names = statement_->column_names();
  const int count = static_cast<int>(names.size());
  for (int step = 0; step < count; ++step) {
    const int index = (statement_->hint_ + step) % count;
    if (names[index] == column) {
      statement_->hint_ = index + 1;
      return index;
    }
  }
  if (!statement_->failure_) {
    statement_->failure_ =
        DomainError::storage(fmt::format("no column found for name: \"{}\"", column));
  }
  return -1;
}

bool Row::expect(int index, int type, std::string_view column) {
  if (index < 0) return false;
  const int actual = sqlite3_column_type(statement_->stmt_, index);
  if (actual == type) return true;
  if (!statement_->failure_) {
    statement_->failure_ = DomainError::storage(
        fmt::format("mismatched types; column \"{}\" holds {} where {} is expected", column,
                    type_name(actual), type_name(type)));
  }
  return false;
}

std::string Row::text(std::string_view column) {
  return std::string(text_view(column));
}

std::string_view Row::text_view(std::string_view column) {
  const int index = index_of(column);
  if (!expect(index, SQLITE_TEXT, column)) return {};
  const auto* bytes = sqlite3_column_text(statement_->stmt_, index);
  return std::string_view(reinterpret_cast<const char*>(bytes),
                          sqlite3_column_bytes(statement_->stmt_, index));
}

std::optional<std::string> Row::optional_text(std::string_view column) {
  const int index = index_of(column);
  if (index < 0 || sqlite3_column_type(statement_->stmt_, index) == SQLITE_NULL) {
    return std::nullopt;
  }
  if (!expect(index, SQLITE_TEXT, column)) return std::nullopt;
  const auto* bytes = sqlite3_column_text(statement_->stmt_, index);
  return std::string(reinterpret_cast<const char*>(bytes),
                     sqlite3_column_bytes(statement_->stmt_, index));
}

std::int64_t Row::integer(std::string_view column) {
  const int index = index_of(column);
  if (!expect(index, SQLITE_INTEGER, column)) return 0;
  return sqlite3_column_int64(statement_->stmt_, index);
}

std::optional<std::int64_t> Row::optional_integer(std::string_view column) {
  const int index = index_of(column);
  if (index < 0 || sqlite3_column_type(statement_->stmt_, index) == SQLITE_NULL) {
    return std::nullopt;
  }
  if (!expect(index, SQLITE_INTEGER, column)) return std::nullopt;
  return sqlite3_column_int64(statement_->stmt_, index);
}

Bytes Row::blob(std::string_view column) {
  const int index = index_of(column);
  if (index < 0) return {};
  // A text column read as bytes gives its UTF-8 bytes; anything else is a
  // type mismatch.
  if (sqlite3_column_type(statement_->stmt_, index) != SQLITE_TEXT &&
      !expect(index, SQLITE_BLOB, column)) {
    return {};
  }
  const auto* data =
      static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_->stmt_, index));
  const int size = sqlite3_column_bytes(statement_->stmt_, index);
  return data == nullptr ? Bytes{} : Bytes(data, data + size);
}

bool Row::expect_at(int index, int type) {
  if (index < 0 || index >= sqlite3_column_count(statement_->stmt_)) {
    if (!statement_->failure_) {
      statement_->failure_ = DomainError::storage(fmt::format("no column at position {}", index));
    }
    return false;
  }
  // The name is looked up only for the message: whole tables are read by
  // position, and asking for it on every column showed in their profile.
  if (sqlite3_column_type(statement_->stmt_, index) == type) return true;
  return expect(index, type, sqlite3_column_name(statement_->stmt_, index));
}

std::string Row::text_at(int index) {
  return std::string(text_view_at(index));
}

std::string_view Row::text_view_at(int index) {
  if (!expect_at(index, SQLITE_TEXT)) return {};
  const auto* bytes = sqlite3_column_text(statement_->stmt_, index);
  return std::string_view(reinterpret_cast<const char*>(bytes),
                          sqlite3_column_bytes(statement_->stmt_, index));
}

std::optional<std::string> Row::optional_text_at(int index) {
  if (index >= 0 && index < sqlite3_column_count(statement_->stmt_) &&
      sqlite3_column_type(statement_->stmt_, index) == SQLITE_NULL) {
    return std::nullopt;
  }
  if (!expect_at(index, SQLITE_TEXT)) return std::nullopt;
  const auto* bytes = sqlite3_column_text(statement_->stmt_, index);
  return std::string(reinterpret_cast<const char*>(bytes),
                     sqlite3_column_bytes(statement_->stmt_, index));
}

std::int64_t Row::integer_at(int index) {
  if (!expect_at(index, SQLITE_INTEGER)) return 0;
  return sqlite3_column_int64(statement_->stmt_, index);
}

// ---------------------------------------------------------------- Statement

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, Cached* cached)
    : db_(db), stmt_(stmt), cached_(cached) {}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(std::exchange(other.cached_, nullptr)),
      own_names_(std::move(other.own_names_)),
      failure_(std::move(other.failure_)),
      hint_(other.hint_) {}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (cached_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cached_->busy = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

const std::vector<std::string>& Statement::column_names() {
  if (cached_ != nullptr) return cached_->names;
  if (own_names_.empty()) own_names_ = names_of(stmt_);
  return own_names_;
}

void Statement::record_bind(int rc, int index) {
  if (rc != SQLITE_OK && !failure_) {
    failure_ = DomainError::storage(
        fmt::format("cannot bind parameter ?{}: {}", index, sqlite3_errstr(rc)));
  }
}

void Statement::bind_null(int index) {
  record_bind(sqlite3_bind_null(stmt_, index), index);
}

void Statement::bind_integer(int index, std::int64_t value) {
  record_bind(sqlite3_bind_int64(stmt_, index, value), index);
}

void Statement::bind_text(int index, std::string_view value) {
  // The empty text needs a non-null pointer, or SQLite binds NULL.
  const char* data = value.data() != nullptr ? value.data() : "";
  record_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8),
              index);
}

void Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  if (value.empty()) {
    record_bind(sqlite3_bind_zeroblob(stmt_, index, 0), index);
  } else {
    record_bind(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_STATIC),
                index);
  }
}

std::optional<DomainError> Statement::take_failure() {
  return std::exchange(failure_, std::nullopt);
}

DomainError Statement::no_row_error() {
  return DomainError::storage(
      "no rows returned by a query that expected to return at least one row");
}

Result<bool> Statement::step() {
  if (auto failed = take_failure()) return fail(*failed);
  hint_ = 0;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The connection's message names the cause (a trigger's RAISE text, a
  // constraint); reset afterwards so the statement can be used again.
  DomainError error = sqlite_error(db_);
  sqlite3_reset(stmt_);
  return fail(std::move(error));
}

Result<std::int64_t> Statement::run() {
  for (;;) {
    auto has_row = step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

bool Statement::readonly() const {
  return sqlite3_stmt_readonly(stmt_) != 0;
}

// ---------------------------------------------------------------- Connection

namespace {

// What sqlite3_open_v2 is given for a path and the URL's parameters. A plain
// path goes as it is; an in-memory mode or immutable needs SQLite's URI
// form, whose path escapes "%", "?" and "#".
struct OpenTarget {
  std::string filename;
  int flags = 0;
};

OpenTarget open_target(const std::string& path, const OpenParameters& parameters) {
  OpenTarget out;
  // Created when missing, whatever the mode; only a read-only database can
  // never be created.
  out.flags = parameters.mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY
                                                    : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  out.flags |= SQLITE_OPEN_NOMUTEX;
  if (parameters.cache == CacheMode::Shared) out.flags |= SQLITE_OPEN_SHAREDCACHE;
  if (parameters.cache == CacheMode::Private) out.flags |= SQLITE_OPEN_PRIVATECACHE;

  std::string query;
  if (parameters.mode == OpenMode::Memory) query = "mode=memory";
  if (parameters.immutable) query += query.empty() ? "immutable=1" : "&immutable=1";
  if (query.empty()) {
    out.filename = path;
    return out;
  }
  // An absolute path takes an empty authority, so "//" in it is no host.
  out.filename = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    switch (c) {
      case '%':
        out.filename += "%25";
        break;
      case '?':
        out.filename += "%3F";
        break;
      case '#':
        out.filename += "%23";
        break;
      default:
        out.filename += c;
    }
  }
  out.filename += '?';
  out.filename += query;
  out.flags |= SQLITE_OPEN_URI;
  return out;
}

// Before SQLite's first use in the process. Its memory statistics, which we
// never read, take one process-wide mutex on every allocation and free:
// under concurrent reads it was the most contended lock of the server.
void configure_sqlite() {
  static std::once_flag configured;
  std::call_once(configured, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path,
                                                     const OpenParameters& parameters,
                                                     std::chrono::milliseconds busy_timeout) {
  configure_sqlite();
  sqlite3* db = nullptr;
  const auto target = open_target(path, parameters);
  const char* vfs = parameters.vfs ? parameters.vfs->c_str() : nullptr;
  const int rc = sqlite3_open_v2(target.filename.c_str(), &db, target.flags, vfs);
  if (rc != SQLITE_OK) {
    DomainError error = db != nullptr ? sqlite_error(db) : DomainError::storage(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return fail(std::move(error));
  }
  std::unique_ptr<Connection> connection(new Connection(db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  // journal_mode answers a row; an in-memory database stays "memory".
  auto mode = connection->prepare_once("PRAGMA journal_mode = WAL");
  if (!mode) return fail(mode.error());
  if (auto ran = mode->run(); !ran) return fail(ran.error());
  return connection;
}

Connection::Connection(sqlite3* db) : db_(db) {}

Connection::~Connection() {
  cache_.clear();  // finalises the statements before the close
  sqlite3_close_v2(db_);
}

DomainError Connection::error() const {
  return sqlite_error(db_);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  auto found = cache_.find(sql);
  if (found == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
      return fail(error());
    }
    if (stmt == nullptr) return fail(DomainError::storage("empty statement"));
    auto cached = std::make_unique<Statement::Cached>();
    cached->stmt = stmt;
    cached->names = names_of(stmt);
    found = cache_.emplace(std::string(sql), std::move(cached)).first;
  }
  Statement::Cached& cached = *found->second;
  // The cached statement is in use further up this thread's stack (a query
  // run while another one's rows are read): give a fresh one instead.
  if (cached.busy) return prepare_once(sql);
  cached.busy = true;
  return Statement(db_, cached.stmt, &cached);
}

Result<Statement> Connection::prepare_once(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return fail(error());
  }
  if (stmt == nullptr) return fail(DomainError::storage("empty statement"));
  return Statement(db_, stmt, nullptr);
}

bool Connection::autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

// ---------------------------------------------------------------- PooledConnection

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), connection_(std::move(other.connection_)) {}

PooledConnection::~PooledConnection() {
  if (pool_ != nullptr && connection_) pool_->give_back(std::move(connection_));
}

// ---------------------------------------------------------------- WriterLock

WriterLock::WriterLock(Pool& pool) : pool_(&pool), previous_(tl_writer_pool) {
  pool.writer_.lock();
  tl_writer_pool = &pool;
}

WriterLock::WriterLock(WriterLock&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), previous_(other.previous_) {}

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    previous_ = other.previous_;
  }
  return *this;
}

WriterLock::~WriterLock() {
  release();
}

void WriterLock::release() {
  if (pool_ == nullptr) return;
  tl_writer_pool = previous_;
  pool_->writer_.unlock();
  pool_ = nullptr;
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::move(other.connection_)),
      lock_(std::move(other.lock_)),
      open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
  if (open_) {
    // The rollback's own failure has nowhere to go; the pool rolls back a
    // connection that comes back inside a transaction anyway.
    (void)connection_->execute("ROLLBACK");
  }
}

Result<void> Transaction::commit() {
  auto done = connection_->execute("COMMIT");
  if (!done) return fail(done.error());
  open_ = false;
  // Back in the pool before the lock is free, so that the next writer finds
  // it there with its page cache (see Pool::acquire).
  { const PooledConnection returned(std::move(connection_)); }
  lock_.release();
  return {};
}

// ---------------------------------------------------------------- ReadTransaction

ReadTransaction::ReadTransaction(ReadTransaction&& other) noexcept
    : connection_(std::move(other.connection_)), open_(std::exchange(other.open_, false)) {}

ReadTransaction::~ReadTransaction() {
  // A reader has changed nothing: ending it either way only lets go of the
  // snapshot. Should this fail, the pool rolls back on taking it back.
  if (open_) (void)connection_->execute("ROLLBACK");
}

// ---------------------------------------------------------------- Pool

Result<std::shared_ptr<Pool>> Pool::open(Options options) {
  if (is_in_memory(options.path, options.parameters)) {
    options.max_connections = 1;
  } else if (!options.path.empty() && !options.path.starts_with("file:") &&
             options.parameters.mode != OpenMode::ReadOnly) {
    // The database holds password hashes and session digests: a new file is
    // made owner-only, and SQLite gives its WAL and shared-memory files the
    // database file's mode. An existing file keeps the mode it has; a
    // read-only database is never made.
    const int made = ::open(options.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (made >= 0) ::close(made);
  }
  if (options.max_connections == 0) options.max_connections = 1;
  std::shared_ptr<Pool> pool(new Pool(std::move(options)));
  auto first =
      Connection::open(pool->options_.path, pool->options_.parameters, pool->options_.busy_timeout);
  if (!first) return fail(first.error());
  pool->idle_.push_back(std::move(*first));
  pool->idle_count_ = 1;
  pool->open_count_ = 1;
  return pool;
}

namespace {

// How long a caller waits awake for a busy pool's next free connection
// before it sleeps on the pool's condition.
constexpr auto kAwakeWait = std::chrono::microseconds(50);

}  // namespace

Result<PooledConnection> Pool::acquire() {
  return acquire(Use::Read);
}

Result<PooledConnection> Pool::acquire(Use use) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  bool reader_may_open = true;
  bool waited_awake = false;
  for (;;) {
    // The most recently returned connection, except that writes take the
    // last writer's connection and reads leave it alone while they can (a
    // new one is opened rather): a write on any other connection makes
    // SQLite drop that one's whole page cache and read the pages of the
    // next write again (with sixteen writers, a dozen reads per commit
    // inside the writer lock).
    const auto writers = std::find_if(idle_.begin(), idle_.end(), [&](const auto& connection) {
      return connection.get() == last_writer_;
    });
    const bool open_for_reader = use == Use::Read && reader_may_open && idle_.size() == 1 &&
                                 writers != idle_.end() && open_count_ < options_.max_connections;
    if (!idle_.empty() && !open_for_reader) {
      auto chosen = idle_.end() - 1;
      if (use == Use::Write && writers != idle_.end()) chosen = writers;
      if (use == Use::Read && writers == chosen && idle_.size() > 1) --chosen;
      auto connection = std::move(*chosen);
      idle_.erase(chosen);
      idle_count_.store(idle_.size(), std::memory_order_relaxed);
      if (use == Use::Write) last_writer_ = connection.get();
      return PooledConnection(this, std::move(connection));
    }
    if (open_count_ < options_.max_connections) {
      ++open_count_;
      lock.unlock();
      auto opened = Connection::open(options_.path, options_.parameters, options_.busy_timeout);
      if (!opened) {
        lock.lock();
        --open_count_;
        available_.notify_one();
        // A reader that spared the writer's connection takes it after all.
        if (open_for_reader) {
          reader_may_open = false;
          continue;
        }
        return fail(opened.error());
      }
      if (use == Use::Write) {
        lock.lock();
        last_writer_ = opened->get();
      }
      return PooledConnection(this, std::move(*opened));
    }
    if (!waited_awake) {
      // A connection usually comes back within a statement's time: waiting
      // that long awake costs less than sleeping and being woken (with
      // eight I/O threads on five connections, `me` answered a fifth more
      // requests so).
      waited_awake = true;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kAwakeWait;
      while (idle_count_.load(std::memory_order_relaxed) == 0 &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lock.lock();
      continue;
    }
    if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        open_count_ >= options_.max_connections) {
      return fail(DomainError::storage("pool timed out while waiting for an open connection"));
    }
  }
}

void Pool::give_back(std::unique_ptr<Connection> connection) {
  if (!connection->autocommit()) (void)connection->execute("ROLLBACK");
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
    idle_count_.store(idle_.size(), std::memory_order_relaxed);
  }
  available_.notify_one();
}

WriterLock Pool::lock_writer() {
  if (tl_writer_pool == this) return WriterLock();
  return WriterLock(*this);
}

Result<Transaction> Pool::begin() {
  if (tl_writer_pool == this) {
    // A second write transaction on this thread would wait for its own first.
    return fail(DomainError::storage("a write transaction is already open on this thread"));
  }
  // The lock first, then the connection: see with_statement.
  WriterLock lock(*this);
  auto connection = acquire(Use::Write);
  if (!connection) return fail(connection.error());
  if (auto begun = (*connection)->execute("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  return Transaction(std::move(*connection), std::move(lock));
}

Result<ReadTransaction> Pool::read() {
  auto connection = acquire();
  if (!connection) return fail(connection.error());
  // Deferred: the snapshot is taken by the first statement that reads.
  if (auto begun = (*connection)->execute("BEGIN"); !begun) return fail(begun.error());
  return ReadTransaction(std::move(*connection));
}

}  // namespace brevano::storage
