/*
 * Checks three layers of the SQLite store from the outside in: parsing of a database URL, the
 * connection pool, and typed reading of rows. The parser yields a path and parameters, the same
 * two things `Pool::open` takes, so each layer can be tested without the one before it. Pool tests
 * work on files in a directory of their own and hold connections or transactions as local objects.
 * The end of a block, or a `pop_back`, is what gives a connection back or rolls a transaction
 * back, so the inner braces are part of the tests. Row tests share one in-memory table with a
 * single row.
 */
#include "storage/db.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "storage/database_url.hpp"
#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using core::DomainError;
using testing::TempDir;

// All four fields are assigned, including those left at their default argument, so a table entry
// spells out just what its URL sets and expects the rest to be unset or false.
OpenParameters params(std::optional<OpenMode> mode, std::optional<CacheMode> cache = {},
                      bool immutable = false, std::optional<std::string> vfs = {}) {
  OpenParameters out;
  out.mode = mode;
  out.cache = cache;
  out.immutable = immutable;
  out.vfs = std::move(vfs);
  return out;
}

// Each accepted URL is compared on both path and parameters, so a parameter that leaks into the
// path fails just as a lost one does.
TEST(DatabaseUrl, ReadsTheSqliteFormsAndTheirParameters) {
  struct Case {
    std::string url;
    std::string path;
    // A case without a third entry expects no parameter at all: the parser must not fill in a mode
    // of its own, not even for the bare "?" of "sqlite:data/x.db?".
    OpenParameters parameters = params({});
  };
  const Case cases[] = {
      {"sqlite:./data/brevano.db", "./data/brevano.db"},
      {"sqlite://data/brevano.db", "data/brevano.db"},
      {"sqlite:///var/lib/brevano.db", "/var/lib/brevano.db"},
      {"sqlite::memory:", ":memory:"},
      {"sqlite://:memory:", ":memory:"},
      // Percent escapes in the path are decoded; "+" stays a plus there.
      {"sqlite:my%20data/a+b%3F.db", "my data/a+b?.db"},
      {"sqlite:data/x.db?", "data/x.db"},
      {"sqlite:data/x.db?mode=ro", "data/x.db", params(OpenMode::ReadOnly)},
      {"sqlite:data/x.db?mode=rw", "data/x.db", params(OpenMode::ReadWrite)},
      {"sqlite:data/x.db?mode=rwc", "data/x.db", params(OpenMode::ReadWriteCreate)},
      {"sqlite:shared?mode=memory", "shared", params(OpenMode::Memory)},
      {"sqlite:x.db?cache=shared", "x.db", params({}, CacheMode::Shared)},
      {"sqlite:x.db?cache=private", "x.db", params({}, CacheMode::Private)},
      {"sqlite:x.db?immutable=true", "x.db", params({}, {}, true)},
      {"sqlite:x.db?immutable=1&immutable=0", "x.db", params({}, {}, false)},
      {"sqlite:x.db?vfs=unix-none", "x.db", params({}, {}, false, "unix-none")},
      {"sqlite:x.db?mode=ro&&cache=shared&vfs=unix%2Ddotfile", "x.db",
       params(OpenMode::ReadOnly, CacheMode::Shared, false, "unix-dotfile")},
  };
  for (const auto& c : cases) {
    auto parsed = parse_database_url(c.url);
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error().display();
    EXPECT_EQ(parsed->path, c.path) << c.url;
    EXPECT_EQ(parsed->parameters, c.parameters) << c.url;
  }
  // Refused are other or absent schemes, empty paths (also with a query behind them), unknown
  // keys, keys without a value and values outside the accepted set. Keys and values are
  // case-sensitive, hence "Mode=ro" and "mode=RO". One unknown key spoils the whole URL even when
  // the parameter before it is good.
  for (const char* bad :
       {"", "postgres://db", "sqlite:", "sqlite://", "sqlite:?mode=rwc", "./data/brevano.db",
        "sqlite:x.db?foo=1", "sqlite:x.db?mode=ro&journal_mode=wal", "sqlite:x.db?Mode=ro",
        "sqlite:x.db?mode=RO", "sqlite:x.db?mode", "sqlite:x.db?cache=none",
        "sqlite:x.db?immutable=yes"}) {
    auto refused = parse_database_url(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind(), DomainError::Kind::Storage);
  }
  // `display()` puts the kind of error in front of the message; `text()`, used further down, gives
  // the message alone.
  EXPECT_EQ(parse_database_url("sqlite:x.db?foo=1").error().display(),
            "Storage error: unknown query parameter `foo` in DATABASE_URL sqlite:x.db?foo=1");
}

// gtest builds a new fixture object for each test, so tests never see each other's database files.
class PoolTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT expands to a bare `return`, which a function with a result cannot
  // contain. A failed open is reported here and comes back as a null pointer.
  std::shared_ptr<Pool> open(Pool::Options options) {
    auto pool = Pool::open(std::move(options));
    EXPECT_TRUE(pool) << pool.error().display();
    return pool ? *pool : nullptr;
  }
  // Gives the same path throughout one test, so the side files of the database can be found by
  // adding a suffix to it.
  std::string file() const { return (dir_.path() / "test.db").string(); }
  TempDir dir_;
};

TEST_F(PoolTest, EveryConnectionHasBusyTimeoutAndWal) {
  auto pool = open({.path = file()});
  // Holding every connection forces the pool to hand out a different one each time. If each went
  // back before the next `acquire`, the loop could check the same connection five times.
  std::vector<PooledConnection> held;
  for (std::size_t i = 0; i < pool->max_connections(); ++i) {
    auto connection = pool->acquire();
    ASSERT_TRUE(connection) << connection.error().display();
    auto mode =
        (*connection)->fetch_one("PRAGMA journal_mode", [](Row& r) { return r.text_at(0); });
    auto busy =
        (*connection)->fetch_one("PRAGMA busy_timeout", [](Row& r) { return r.integer_at(0); });
    ASSERT_TRUE(mode && busy);
    EXPECT_EQ(*mode, "wal");
    EXPECT_EQ(*busy, 10000);
    held.push_back(std::move(*connection));
  }
  // Five is the pool's size for a file when the options don't name one. Other tests here count on
  // that number.
  EXPECT_EQ(held.size(), 5u);
}

TEST_F(PoolTest, DatabaseFilesAreOwnerOnly) {
  auto pool = open({.path = file()});
  // The writes make SQLite create the "-wal" and "-shm" files. The pool stays open during the
  // checks because SQLite normally deletes both when the last connection closes.
  ASSERT_TRUE(pool->execute("CREATE TABLE t (x)"));
  ASSERT_TRUE(pool->execute("INSERT INTO t VALUES (1)"));
  for (const auto* suffix : {"", "-wal", "-shm"}) {
    const auto path = file() + suffix;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    // The mask keeps the nine permission bits, and the comparison is exact: a group or other bit
    // fails, and so does a missing owner bit.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << path;
  }
}

TEST_F(PoolTest, CallerWaitsForAFreeConnectionThenFails) {
  // The short timeout keeps the acquire that must fail from holding up the test run.
  auto pool = open({.path = file(), .acquire_timeout = std::chrono::milliseconds(20)});
  std::vector<PooledConnection> held;
  for (int i = 0; i < 5; ++i) held.push_back(std::move(*pool->acquire()));
  auto sixth = pool->acquire();
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error().text(), "pool timed out while waiting for an open connection");
  // Destroying the handle returns its connection, so the next `acquire` succeeds within the same
  // 20 ms.
  held.pop_back();
  EXPECT_TRUE(pool->acquire());
}

TEST_F(PoolTest, MemoryDatabaseKeepsOneConnection) {
  auto pool = open({.path = ":memory:", .acquire_timeout = std::chrono::milliseconds(20)});
  // Each plain ":memory:" connection in SQLite has a private database. With a second connection,
  // the table created below could be missing for whichever statement landed there.
  EXPECT_EQ(pool->max_connections(), 1u);
  ASSERT_TRUE(pool->execute("CREATE TABLE t (x INTEGER)"));
  ASSERT_TRUE(pool->execute("INSERT INTO t VALUES (?1)", 7));
  {
    // The block hands the single connection back before the SELECT, which needs it too.
    auto held = pool->acquire();
    ASSERT_TRUE(held);
    EXPECT_FALSE(pool->acquire());
  }
  auto value = pool->fetch_one("SELECT x FROM t", [](Row& r) { return r.integer("x"); });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
}

TEST_F(PoolTest, UrlParametersDecideHowConnectionsOpen) {
  // These paths go straight to `Pool::open` and never pass through the URL parser, so no escape in
  // them has been decoded.
  const auto at = [&](std::string_view name) { return (dir_.path() / name).string(); };
  const auto count = [](Pool& pool) {
    return pool.fetch_one("SELECT count(*) FROM t", [](Row& r) { return r.integer_at(0); });
  };
  // A read-only database is never created; the other modes create it.
  EXPECT_FALSE(Pool::open({.path = at("ro.db"), .parameters = params(OpenMode::ReadOnly)}));
  EXPECT_FALSE(std::filesystem::exists(at("ro.db")));
  for (const auto mode : {OpenMode::ReadWrite, OpenMode::ReadWriteCreate}) {
    // Clears away the file of the previous mode, so that each mode has to create it anew. On the
    // first round there is nothing to remove, which is not an error.
    std::filesystem::remove(at("rw.db"));
    EXPECT_TRUE(Pool::open({.path = at("rw.db"), .parameters = params(mode)}));
    EXPECT_TRUE(std::filesystem::exists(at("rw.db")));
  }

  // Names that SQLite's URI form would read otherwise.
  for (const std::string name : {"plain.db", "a%3F?b#c.db"}) {
    SCOPED_TRACE(name);
    {
      // The writing pool closes at the end of this block. SQLite then moves the WAL content into
      // the main file, where the immutable open below can find the row without a WAL.
      auto pool = open({.path = at(name)});
      ASSERT_TRUE(pool->execute("CREATE TABLE t (x INTEGER)"));
      ASSERT_TRUE(pool->execute("INSERT INTO t VALUES (1)"));
    }
    auto read_only = open({.path = at(name), .parameters = params(OpenMode::ReadOnly)});
    EXPECT_EQ(count(*read_only), 1);
    auto refused = read_only->execute("INSERT INTO t VALUES (2)");
    ASSERT_FALSE(refused);
    // Looks for one word of SQLite's message, which shows that the database refused the write and
    // not, say, a pool timeout.
    EXPECT_NE(refused.error().text().find("readonly"), std::string::npos);
    auto immutable = open({.path = at(name), .parameters = params({}, {}, true)});
    EXPECT_EQ(count(*immutable), 1);
  }

  // A named in-memory database: one connection, no file.
  auto memory = open({.path = at("mem.db"), .parameters = params(OpenMode::Memory)});
  EXPECT_EQ(memory->max_connections(), 1u);
  ASSERT_TRUE(memory->execute("CREATE TABLE t (x INTEGER)"));
  // A count of 0, not an error, shows that this statement reached the same in-memory database as
  // the CREATE TABLE before it.
  EXPECT_EQ(count(*memory), 0);
  EXPECT_FALSE(std::filesystem::exists(at("mem.db")));

  // For these parameters the test asks no more than that a pool opens with them.
  EXPECT_TRUE(Pool::open({.path = at("shared.db"), .parameters = params({}, CacheMode::Shared)}));
  EXPECT_TRUE(Pool::open({.path = at("private.db"), .parameters = params({}, CacheMode::Private)}));
  EXPECT_TRUE(Pool::open({.path = at("vfs.db"), .parameters = params({}, {}, false, "unix-none")}));
  auto no_vfs =
      Pool::open({.path = at("novfs.db"), .parameters = params({}, {}, false, "no-such-vfs")});
  ASSERT_FALSE(no_vfs);
  EXPECT_NE(no_vfs.error().text().find("no such vfs"), std::string::npos) << no_vfs.error().text();
}

TEST_F(PoolTest, TransactionRollsBackUnlessCommitted) {
  auto pool = open({.path = file()});
  ASSERT_TRUE(pool->execute("CREATE TABLE t (x TEXT)"));
  {
    auto transaction = pool->begin();
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(transaction->execute("INSERT INTO t VALUES ('dropped')"));
    // A second transaction on this thread would wait for the first.
    auto nested = pool->begin();
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().kind(), DomainError::Kind::Storage);
  }
  {
    // That this succeeds also shows that the dropped transaction released the writer lock when its
    // block ended.
    auto transaction = pool->begin();
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(transaction->execute("INSERT INTO t VALUES ('kept')"));
    ASSERT_TRUE(transaction->commit());
  }
  auto rows = pool->fetch_all("SELECT x FROM t", [](Row& r) { return r.text("x"); });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, std::vector<std::string>{"kept"});
}

TEST_F(PoolTest, ReadTransactionKeepsOneSnapshot) {
  auto pool = open({.path = file()});
  ASSERT_TRUE(pool->execute("CREATE TABLE t (x TEXT)"));
  ASSERT_TRUE(pool->execute("INSERT INTO t VALUES ('before')"));
  // Generic so that it takes a pool as well as a read transaction. After a failed query it returns
  // -1, which matches none of the expected counts.
  const auto count_rows = [](auto& executor) {
    auto counted =
        executor.fetch_one("SELECT COUNT(*) FROM t", [](Row& r) { return r.integer_at(0); });
    EXPECT_TRUE(counted) << counted.error().display();
    return counted.value_or(-1);
  };
  {
    auto reading = pool->read();
    ASSERT_TRUE(reading) << reading.error().display();
    // This first read must come before the insert. A deferred SQLite transaction fixes its
    // snapshot when it first reads, not when it begins.
    EXPECT_EQ(count_rows(*reading), 1);
    // A writer on another connection commits meanwhile, without waiting.
    ASSERT_TRUE(pool->execute("INSERT INTO t VALUES ('during')"));
    // The pool runs this on another connection and sees both rows, while the open read transaction
    // still counts one.
    EXPECT_EQ(count_rows(*pool), 2);
    EXPECT_EQ(count_rows(*reading), 1);
    std::vector<std::string> seen;
    // `emplace_back` builds a string of its own from the view, because SQLite's column text does
    // not outlive the step to the next row.
    ASSERT_TRUE(
        reading->for_each("SELECT x FROM t", [&](Row& r) { seen.emplace_back(r.text_view("x")); }));
    EXPECT_EQ(seen, std::vector<std::string>{"before"});
  }
  // Ended: its connection went back to the pool outside any transaction.
  auto reading = pool->read();
  ASSERT_TRUE(reading);
  EXPECT_EQ(count_rows(*reading), 2);
}

TEST_F(PoolTest, ConcurrentWritersAllCommit) {
  // Single statements and transactions from many threads: the writer lock
  // orders them, so none runs into a busy database.
  auto pool = open({.path = file()});
  ASSERT_TRUE(pool->execute("CREATE TABLE t (thread INTEGER, n INTEGER)"));
  std::vector<std::thread> threads;
  // Worker threads just count failures; the main thread judges the total after the joins.
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because all threads are joined before those locals go.
    threads.emplace_back([&, t] {
      for (int n = 0; n < 25; ++n) {
        if (!pool->execute("INSERT INTO t VALUES (?1, ?2)", t, n)) ++failures;
        auto transaction = pool->begin();
        // The count goes through the pool while this thread's transaction is open, so it needs a
        // second connection. With eight threads on five connections, it would have to wait if
        // threads queueing for the writer lock kept connections meanwhile. The `||` chain stops at
        // the first failure, so a round adds at most one here.
        if (!transaction || !transaction->execute("INSERT INTO t VALUES (?1, ?2)", t, -n) ||
            !pool->fetch_one("SELECT COUNT(*) FROM t", [](Row& r) { return r.integer_at(0); }) ||
            !transaction->commit()) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  auto rows = pool->fetch_one("SELECT COUNT(*) FROM t", [](Row& r) { return r.integer_at(0); });
  ASSERT_TRUE(rows);
  // 8 threads, 25 rounds and 2 rows a round make 400. The rows for n = 0 are equal in pairs, which
  // the table allows as it has no unique key.
  EXPECT_EQ(*rows, 8 * 25 * 2);
}

TEST_F(PoolTest, WritesKeepToOneConnectionThatReadsLeaveFreeWhileTheyCan) {
  auto pool = open({.path = file()});
  // Used for its address alone, to recognise the connection later.
  const Connection* writers = nullptr;
  {
    auto transaction = pool->begin();
    ASSERT_TRUE(transaction);
    writers = &transaction->connection();
    ASSERT_TRUE(transaction->execute("CREATE TABLE t (x)"));
    ASSERT_TRUE(transaction->commit());
  }
  // Readers open connections of their own rather than take the writers'.
  std::vector<PooledConnection> readers;
  // Four readers and the writers' connection make up the full five, so the pool has just enough
  // room to keep them apart.
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::move(*pool->acquire()));
    EXPECT_NE(&*readers.back(), writers) << i;
  }
  // The next write, as a transaction or as one statement, runs there too:
  // its page cache is still good.
  {
    auto transaction = pool->begin();
    ASSERT_TRUE(transaction);
    EXPECT_EQ(&transaction->connection(), writers);
    ASSERT_TRUE(transaction->commit());
  }
  // Until now the writers' connection was the one left, so the transaction above had no choice.
  // With a reader's connection free as well, the writes below must pick the right one of two.
  readers.pop_back();
  EXPECT_TRUE(pool->execute("INSERT INTO t VALUES (1)"));
  {
    auto transaction = pool->begin();
    EXPECT_EQ(&transaction->connection(), writers);
  }
  // With every other connection busy, a reader still takes it.
  readers.push_back(std::move(*pool->acquire()));
  readers.push_back(std::move(*pool->acquire()));
  // Three readers were still held. The acquire before last could take the connection released
  // above, which leaves the writers' own for the fifth holder.
  EXPECT_EQ(&*readers.back(), writers);
}

class RowTest : public PoolTest {
 protected:
  void SetUp() override {
    pool_ = open({.path = ":memory:"});
    ASSERT_TRUE(pool_->execute("CREATE TABLE t (n INTEGER, s TEXT, b BLOB, z TEXT)"));
    // The blob starts with a zero byte, so reading it as a C string would lose it, and `nullptr`
    // is stored as NULL in `z`.
    ASSERT_TRUE(pool_->execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", 42, "tekst",
                               Bytes{0, 1, 255}, nullptr));
  }
  std::shared_ptr<Pool> pool_;
};

TEST_F(RowTest, ColumnsReadByNameWithTypeChecks) {
  // `z` is read as optional text and as optional integer, since NULL fits both. `flag` gives true
  // for 42, so it is not limited to 1.
  auto good = pool_->fetch_one("SELECT n, s, b, z FROM t", [](Row& r) {
    return std::tuple(r.integer("n"), r.text("s"), r.blob("b"), r.optional_text("z"),
                      r.optional_integer("z"), r.flag("n"));
  });
  ASSERT_TRUE(good) << good.error().display();
  EXPECT_EQ(*good, std::tuple(42, std::string("tekst"), Bytes{0, 1, 255},
                              std::optional<std::string>(), std::optional<std::int64_t>(), true));

  struct Case {
    const char* name;
    std::function<void(Row&)> read;
    std::string error;
  };
  // The error names the column, what it holds and what was asked for. In the last case two reads
  // are wrong, and the message must be that of the first.
  const Case cases[] = {
      {"text from integer", [](Row& r) { r.text("n"); },
       "mismatched types; column \"n\" holds INTEGER where TEXT is expected"},
      {"text from null", [](Row& r) { r.text("z"); },
       "mismatched types; column \"z\" holds NULL where TEXT is expected"},
      {"integer from text", [](Row& r) { r.integer("s"); },
       "mismatched types; column \"s\" holds TEXT where INTEGER is expected"},
      {"unknown column", [](Row& r) { r.text("nope"); }, "no column found for name: \"nope\""},
      {"first failure wins", [](Row& r) { r.integer("s"), r.text("nope"); },
       "mismatched types; column \"s\" holds TEXT where INTEGER is expected"},
  };
  for (const Case& c : cases) {
    // The callback's 0 must not get through: a failed column read inside it makes the whole fetch
    // fail.
    auto read = pool_->fetch_one("SELECT n, s, b, z FROM t", [&](Row& r) {
      c.read(r);
      return 0;
    });
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind(), DomainError::Kind::Storage) << c.name;
    EXPECT_EQ(read.error().text(), c.error) << c.name;
  }
}

TEST_F(RowTest, FetchFormsAndBinding) {
  // The row holds 42, so n = 1 matches nothing. `fetch_optional` counts that as success without a
  // value, `fetch_one` as an error. Bound values follow the callback.
  auto none = pool_->fetch_optional(
      "SELECT n FROM t WHERE n = ?1", [](Row& r) { return r.integer_at(0); }, 1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto missing = pool_->fetch_one(
      "SELECT n FROM t WHERE n = ?1", [](Row& r) { return r.integer_at(0); }, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "no rows returned by a query that expected to return at least one row");

  // ?N binds by number: ?2 twice, and absent optionals as NULL.
  auto bound = pool_->fetch_one(
      "SELECT ?2 || ?1 || ?2, ?3 IS NULL, ?4, ?5",
      [](Row& r) {
        return std::tuple(r.text_at(0), r.integer_at(1), r.integer_at(2), r.text_at(3));
      },
      "b", std::string("a"), std::optional<std::string>(), true, std::string_view("sv"));
  ASSERT_TRUE(bound) << bound.error().display();
  // With ?1 = "b" and ?2 = "a" the concatenation gives "aba". The absent optional makes IS NULL
  // yield 1, and `true` is stored as the integer 1.
  EXPECT_EQ(*bound, std::tuple(std::string("aba"), 1, 1, std::string("sv")));

  // One placeholder and two values: the surplus value is refused, not ignored.
  auto too_many = pool_->execute("SELECT ?1", 1, 2);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().text(), "cannot bind parameter ?2: column index out of range");
  auto syntax = pool_->execute("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().text(), "near \"SELEC\": syntax error");
}

TEST_F(RowTest, CachedStatementInUseGivesAFreshOne) {
  // The same SQL run again while the first one's rows are being read.
  auto connection = pool_->acquire();
  ASSERT_TRUE(connection);
  // Both queries must use this one handle. The in-memory pool has no second connection, so going
  // through the pool inside the callback would wait for a connection that is not coming back.
  auto outer = (*connection)->fetch_all("SELECT n FROM t", [&](Row& r) {
    auto inner =
        (*connection)->fetch_one("SELECT n FROM t", [](Row& r2) { return r2.integer("n"); });
    // If the inner query fails, the sum is 42 - 1000 = -958, which cannot pass for the expected
    // value.
    return r.integer("n") + (inner ? *inner : -1000);
  });
  ASSERT_TRUE(outer) << outer.error().display();
  // One row of 42 + 42. A single element also shows that the inner run did not rewind the outer
  // one.
  EXPECT_EQ(*outer, std::vector<std::int64_t>{84});
}

}  // namespace
}  // namespace brevano::storage
