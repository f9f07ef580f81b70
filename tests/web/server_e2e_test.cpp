// The real program, started on a free port in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "auth/password.hpp"
#include "core/clock.hpp"
#include "storage/db.hpp"
#include "web/program.hpp"

namespace brevano::web {
namespace {

namespace fs = std::filesystem;
using testing::free_port;
using testing::http_exchange;
using testing::Program;
using testing::read_file;

// Starts the real program as a child process and checks it from outside: HTTP answers, captured
// output, exit status, files and database rows. A test builds the environment with env(), starts a
// Program in its own temporary folder and waits with wait_listening() before it sends requests or
// opens the database; starts that must fail are followed with wait_exit() instead. Rows are read
// through a separate pool on the same database file, often while the program is running.
// snapshot() turns the seeded tables into text, so that the state before and after a restart can
// be compared.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("brevano-e2e-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "static");
    // The temporary stream is destroyed at the end of this statement, so the page is written and
    // closed before a program starts.
    std::ofstream(folder_ / "static" / "index.html") << "<h1>front</h1>";
    // Chosen once per test, so that env() and the requests agree on the port.
    port_ = free_port();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The environment of a start; `extra` adds or replaces variables.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    // The child gets these variables and nothing from the shell that runs the tests. DATABASE_URL
    // is left out on purpose of the default: the program then uses `data/brevano.db` in its
    // working folder.
    std::map<std::string, std::string> vars = {
        {"BREVANO_PORT", std::to_string(port_)},
        {"BREVANO_STATIC", (folder_ / "static").string()},
        {"VANTOR_MANIFEST_DIR", (folder_ / "manifests").string()},
        {"NO_COLOR", "1"},
    };
    // Assignment, not insert: a name that is already in the map must take the value from `extra`,
    // as when a case brings its own BREVANO_PORT.
    for (auto& [name, value] : extra) vars[name] = value;
    return vars;
  }

  // Every row of the seeded tables, as text, to compare two starts.
  std::vector<std::string> snapshot(const fs::path& database) {
    // The pool is local, so its connections are closed again when the snapshot returns.
    auto pool = storage::Pool::open(database.string());
    EXPECT_TRUE(pool.has_value());
    std::vector<std::string> rows;
    // Each query joins its columns into one text. In SQL a NULL in such a join makes the whole
    // result NULL, hence the ifnull around email. Password hashes and the created_at of companies
    // and levels are included, so a row that was deleted and made again shows up even when its
    // other values are equal.
    for (const char* sql :
         {"SELECT id || '|' || name || '|' || created_at FROM companies ORDER BY id",
          "SELECT company_id || '|' || key || '|' || value || '|' || description FROM settings "
          "ORDER BY company_id, key",
          "SELECT company_id || '|' || id || '|' || ordinal || '|' || name || '|' || "
          "days_after_due || '|' || cost_mode || '|' || fixed_amount || '|' || include_interest "
          "|| '|' || interest_rate || '|' || active || '|' || created_at FROM dunning_levels "
          "ORDER BY company_id, id",
          "SELECT company_id || '|' || name || '|' || current FROM sequences ORDER BY 1",
          "SELECT id || '|' || username || '|' || password_hash || '|' || ifnull(email, 'NULL') "
          "|| '|' || active FROM users ORDER BY id",
          "SELECT id || '|' || name FROM groups ORDER BY id",
          "SELECT user_id || '|' || group_id FROM user_groups ORDER BY 1"}) {
      auto found = (*pool)->fetch_all(sql, [](storage::Row& row) { return row.text_at(0); });
      EXPECT_TRUE(found.has_value()) << sql;
      // A failed query adds no rows, but the expectation above has then already failed the test.
      if (found) rows.insert(rows.end(), found->begin(), found->end());
    }
    return rows;
  }

  fs::path folder_;
  std::uint16_t port_ = 0;
};

TEST_F(ServerTest, FreshStartSeedsServesAndWritesTheManifest) {
  Program program(folder_, env());
  ASSERT_TRUE(program.wait_listening()) << program.out() << program.err();
  // Without DATABASE_URL the database, the key and the password file all land in this folder.
  const fs::path data = folder_ / "data";
  EXPECT_TRUE(fs::exists(data / "brevano.db"));
  EXPECT_EQ(read_file(data / "secret.key").size(), 64u);

  // A second pool on the file the running program has open. `db` and the lambdas below refer to it
  // and are valid until it is reset near the end of the test.
  auto pool = storage::Pool::open((data / "brevano.db").string());
  ASSERT_TRUE(pool);
  auto& db = **pool;
  const auto count = [&](const char* sql) {
    return db.fetch_one(sql, [](storage::Row& row) { return row.integer_at(0); }).value_or(-1);
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM companies"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 34);
  // Together with the total above this shows that the `system` company has no settings of its own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE company_id = 'default'"), 34);
  // Gives "value|description"; an empty value leaves the bar in front, as for company_vat below. A
  // key without a row and a failed query both give "missing".
  const auto setting = [&](const char* key) {
    return db
        .fetch_one(
            "SELECT value || '|' || description FROM settings WHERE key = ?1",
            [](storage::Row& row) { return row.text_at(0); }, std::string_view(key))
        .value_or("missing");
  };
  EXPECT_EQ(setting("smtp_port"), "587|SMTP port");
  EXPECT_EQ(setting("pdf_accent_color"), "#2563EB|Accent color (hex) for the built-in PDF");
  EXPECT_EQ(setting("company_vat"), "|Supplier VAT number (shown on documents)");
  EXPECT_EQ(setting("vexa_url"),
            "http://127.0.0.1:8787|vexa-serve base URL (external VEXA document engine)");

  auto level_rows = db.fetch_all(
      "SELECT company_id || '|' || id || '|' || ordinal || '|' || name || '|' || days_after_due "
      "|| '|' || cost_mode || '|' || fixed_amount || '|' || include_interest || '|' || "
      "interest_rate || '|' || active FROM dunning_levels ORDER BY id",
      [](storage::Row& row) { return row.text_at(0); });
  ASSERT_TRUE(level_rows);
  // The fields follow the order of the query. The second row, for example, is level 0002 with
  // ordinal 2, due after 21 days, with a fixed cost of 15, no interest, and active.
  EXPECT_EQ(*level_rows, (std::vector<std::string>{
                             "default|0001|1|Betalingsherinnering|7|none|0|0|0|1",
                             "default|0002|2|Aanmaning|21|fixed|15|0|0|1",
                             "default|0003|3|Laatste sommatie|35|wik|0|1|8|1",
                         }));
  // The counter holds the last number given out: after 0001 to 0003 it stands at 3, and the next
  // level becomes 0004.
  EXPECT_EQ(count("SELECT current FROM sequences WHERE company_id = 'default' AND "
                  "name = 'dunning_level'"),
            3);

  // One administrator, whose generated password is in an owner-only file
  // beside the database and nowhere in the log.
  auto admin = db.fetch_one(
      "SELECT id || '|' || username || '|' || ifnull(email, 'NULL') || '|' || active || '|' || "
      "password_hash FROM users",
      [](storage::Row& row) { return row.text_at(0); });
  ASSERT_TRUE(admin) << admin.error().display();
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
  // The id is the first field, so it ends at the first bar.
  const std::string id = admin->substr(0, admin->find('|'));
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The fields between the id and the hash: username, no e-mail address, active. The hash carries
  // its algorithm name in front.
  EXPECT_NE(admin->find("|admin|NULL|1|$argon2id$"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE id = 'admin' AND name = 'Admin'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups WHERE group_id = 'admin'"), 1);

  const fs::path password_file = data / "admin-password.txt";
  // The word `struct` is needed: the function stat() hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(::stat(password_file.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  std::string password = read_file(password_file);
  // The file ends with a newline that is not part of the password; it must come off before the
  // password is verified or sent.
  ASSERT_TRUE(password.ends_with("\n"));
  password.pop_back();
  EXPECT_EQ(password.size(), 22u);
  // The hash is the last field and its encoding contains no bar, so the last bar marks where it
  // starts.
  const std::string hash = admin->substr(admin->rfind('|') + 1);
  EXPECT_EQ(auth::verify_password(password, hash), core::Result<bool>(true));
  // Ties the pieces together: the password from the file must match the stored hash, and the group
  // membership must come back as is_admin. The password is put into the JSON without escaping, so
  // this relies on a generated password having no quotes or backslashes.
  const auto login = http_exchange(port_, "POST", "/api/v1/auth/login",
                                   R"({"username":"admin","password":")" + password + R"("})",
                                   "Content-Type: application/json\r\n");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200) << login->body;
  EXPECT_NE(login->body.find(R"("is_admin":true)"), std::string::npos) << login->body;
  const auto health = http_exchange(port_, "GET", "/api/v1/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // No cookie or token goes along from the login above, so this request counts as one without a
  // session.
  const auto no_session = http_exchange(port_, "GET", "/api/v1/companies");
  ASSERT_TRUE(no_session);
  EXPECT_EQ(no_session->status, 401);
  // Read after the login, so that a password logged while handling that request would be found
  // too. The log may name the password file, but not its contents.
  const std::string log = program.out();
  EXPECT_EQ(log.find(password), std::string::npos);
  EXPECT_NE(log.find(password_file.string()), std::string::npos);
  EXPECT_NE(log.find("brevano: Brevano 0.3.0 start"), std::string::npos);
  EXPECT_NE(log.find("Brevano luistert op http://127.0.0.1:" + std::to_string(port_)),
            std::string::npos);
  EXPECT_EQ(log.find("\x1b["), std::string::npos);  // NO_COLOR set: no colour codes

  // The manifest, with its contract versions as strings.
  EXPECT_EQ(read_file(folder_ / "manifests" / "brevano.json"),
            "{\n  \"app\": \"brevano\",\n  \"app_version\": \"0.3.0\",\n  \"base_url\": "
            "\"http://127.0.0.1:" +
                std::to_string(port_) +
                "\",\n  \"contract\": {\n    \"min\": \"1.0\",\n    \"max\": \"1.0\"\n  },\n"
                "  \"capabilities\": []\n}");

  // The static folder at /, without fallback file; other methods 405.
  const auto index = http_exchange(port_, "GET", "/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->body, "<h1>front</h1>");
  // Also a path under /api/v1 that no route takes ends as a plain 404 with an empty body, not as
  // the index page.
  const auto missing = http_exchange(port_, "GET", "/api/v1/nothing-here");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "");
  const auto post = http_exchange(port_, "POST", "/nothing-here");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);

  // A second start changes no row and creates no second administrator.
  program.stop();
  // Closes the test's own connections as well, so the next start finds the file unused. `db`,
  // `count` and `setting` are no longer valid from here.
  pool->reset();
  // Taken after the stop, when nothing writes to the database any more.
  const auto before = snapshot(data / "brevano.db");
  Program again(folder_, env());
  ASSERT_TRUE(again.wait_listening()) << again.out() << again.err();
  EXPECT_EQ(snapshot(data / "brevano.db"), before);
  // Part of the line that a first start logs when it creates the account.
  EXPECT_EQ(again.out().find("admin-account"), std::string::npos);
}

TEST_F(ServerTest, SingleUserModeCreatesNoUser) {
  // Written in capitals to show that the value is read without regard to case.
  Program program(folder_, env({{"BREVANO_SINGLE_USER", "TRUE"}}));
  ASSERT_TRUE(program.wait_listening()) << program.out() << program.err();
  auto pool = storage::Pool::open((folder_ / "data" / "brevano.db").string());
  ASSERT_TRUE(pool);
  // Compares the whole result rather than its value, so a failed query does not equal 0.
  EXPECT_EQ((*pool)->fetch_one("SELECT COUNT(*) FROM users",
                               [](storage::Row& row) { return row.integer_at(0); }),
            core::Result<std::int64_t>(0));
  EXPECT_FALSE(fs::exists(folder_ / "data" / "admin-password.txt"));
  // Everything passes without a session.
  const auto companies = http_exchange(port_, "GET", "/api/v1/companies");
  ASSERT_TRUE(companies);
  // The same request gets 401 in the fresh start test, where the mode is off.
  EXPECT_EQ(companies->status, 200) << companies->body;
}

TEST_F(ServerTest, TheSchedulerTicksTenSecondsAfterStartAlsoInSingleUserMode) {
  Program program(folder_, env({{"BREVANO_SINGLE_USER", "1"}}));
  ASSERT_TRUE(program.wait_listening()) << program.out() << program.err();
  // Taken once the program is already listening, so time measured from here comes out a little
  // shorter than the scheduler's real wait.
  const auto started = std::chrono::steady_clock::now();
  auto pool = storage::Pool::open((folder_ / "data" / "brevano.db").string());
  ASSERT_TRUE(pool);
  auto& db = **pool;
  // The recurring invoice below refers to this customer by its id.
  ASSERT_TRUE(db.execute(
      "INSERT INTO relations (company_id, id, name) VALUES ('default', '000001', 'Klant BV')"));
  // The seed stores recurring_auto as false, and then the scheduler generates nothing. The change
  // is made while the program runs and has to be in place before the first tick.
  ASSERT_TRUE(
      db.execute("UPDATE settings SET value = 'true' WHERE company_id = 'default' AND key = "
                 "'recurring_auto'"));
  // A next_run in 2000 is long past, so the item is due at the first tick whatever today's date
  // is. The neighbouring string literals are joined into one JSON text around the computed start
  // date.
  const auto saved = http_exchange(
      port_, "POST", "/api/v1/recurring",
      R"({"relation_id":"000001","title":"Hosting","start_date":")" +
          core::today_local().to_string() +
          R"(","next_run":"2000-01-01","lines":[{"line_nr":1,"description":"Hosting",)"
          R"("quantity":"1","unit_price":"10.00","vat":"standard"}]})",
      "Content-Type: application/json\r\n");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 200) << saved->body;

  // A failed query gives -1, which is not 0: the wait below then stops at once and the comparison
  // with 1 fails.
  const auto invoices = [&] {
    return db
        .fetch_one("SELECT COUNT(*) FROM invoices",
                   [](storage::Row& row) { return row.integer_at(0); })
        .value_or(-1);
  };
  // Polls five times a second for at most 30 seconds, so a scheduler that does not tick fails the
  // test instead of hanging it.
  while (invoices() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Exactly one: the long overdue date must not produce an invoice for each period missed since
  // 2000.
  EXPECT_EQ(invoices(), 1);
  // Not before the first wait of 10 seconds (less the start we did not see).
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  const std::string line =
      "brevano_api::scheduler: scheduler: 1 herhaalfactu(u)r(en) gegenereerd voor default";
  // The invoice can be visible in the database before its log line has reached the output file, so
  // the line gets up to 20 times 100 ms, two seconds, to appear.
  for (int i = 0; i < 20 && program.out().find(line) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(program.out().find(line), std::string::npos) << program.out();
}

TEST_F(ServerTest, AdminPasswordFromTheEnvironmentIsUsedAsGiven) {
  // The spaces at both ends matter: a program that trimmed the value would store the hash of
  // another password.
  const std::string given = "  geheim met spaties ";
  // The secret, unlike the password, may have white space around it: a leading space and a
  // trailing newline do not stop the start.
  Program program(folder_, env({{"BREVANO_ADMIN_PASSWORD", given},
                                {"BREVANO_SECRET", " " + std::string(64, 'a') + "\n"}}));
  ASSERT_TRUE(program.wait_listening()) << program.out() << program.err();
  auto pool = storage::Pool::open((folder_ / "data" / "brevano.db").string());
  ASSERT_TRUE(pool);
  const auto hash = (*pool)->fetch_one("SELECT password_hash FROM users",
                                       [](storage::Row& row) { return row.text_at(0); });
  ASSERT_TRUE(hash);
  EXPECT_EQ(auth::verify_password(given, *hash), core::Result<bool>(true));
  // Searches for one word of the password, so a trimmed or partly printed password is found too.
  EXPECT_EQ(program.out().find("geheim"), std::string::npos);
  // A password that was given needs no file to make it known.
  EXPECT_FALSE(fs::exists(folder_ / "data" / "admin-password.txt"));
  // The key came from BREVANO_SECRET: no key file is made.
  EXPECT_FALSE(fs::exists(folder_ / "data" / "secret.key"));
}

TEST_F(ServerTest, DatabaseAndKeyFolderFollowTheUrl) {
  struct Case {
    std::string url;
    fs::path database;  // relative to the working folder; empty: in memory
    // Where secret.key and admin-password.txt are expected; "." is the working folder itself.
    fs::path key_folder;
  };
  // The key folder is the folder of the database file, so db3/nested/y.db puts the key in
  // db3/nested. A bare file name and an in-memory database have no folder and fall back to the
  // working folder. In the escaped case %20 becomes a space, which gives the folder "db 4".
  const Case cases[] = {
      {"sqlite://./db2/x.db", "db2/x.db", "db2"},
      {"sqlite:db3/nested/y.db", "db3/nested/y.db", "db3/nested"},
      {"sqlite:bare.db", "bare.db", "."},
      {"sqlite::memory:", "", "."},
      // The path's percent escapes are decoded; known parameters are taken.
      {"sqlite:db%204/z.db", "db 4/z.db", "db 4"},
      {"sqlite:db5/w.db?mode=rwc&cache=private", "db5/w.db", "db5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A new port for each case, so that no case depends on how soon the previous program's port
    // can be bound again.
    const std::uint16_t port = free_port();
    Program program(folder_,
                    env({{"DATABASE_URL", c.url}, {"BREVANO_PORT", std::to_string(port)}}));
    ASSERT_TRUE(program.wait_listening()) << program.out() << program.err();
    if (!c.database.empty()) {
      EXPECT_TRUE(fs::exists(folder_ / c.database));
    }
    EXPECT_TRUE(fs::exists(folder_ / c.key_folder / "secret.key"));
    // The default folder must not appear beside the one from the URL.
    EXPECT_FALSE(fs::exists(folder_ / "data"));
    // The seeded rows are still there when the first request comes (for an
    // in-memory database: the database lives as long as the process).
    std::string password = read_file(folder_ / c.key_folder / "admin-password.txt");
    ASSERT_TRUE(password.ends_with("\n"));
    password.pop_back();
    const auto login = http_exchange(port, "POST", "/api/v1/auth/login",
                                     R"({"username":"admin","password":")" + password + R"("})",
                                     "Content-Type: application/json\r\n");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200) << login->body;
    // The process has to end before its files are removed below.
    program.stop();
    // The bare and in-memory cases share the working folder. A key or password file left by the
    // first would meet the checks of the second, or offer it the password of another database.
    fs::remove(folder_ / c.key_folder / "secret.key");
    fs::remove(folder_ / c.key_folder / "admin-password.txt");
  }
}

TEST_F(ServerTest, FatalStartsExitWith101AndTheirMessage) {
  struct Case {
    std::map<std::string, std::string> extra;
    // The text that the error output must start with; system details may follow it.
    std::string message;
    fs::path folder_in_the_way = {};  // a folder where a file must be read
  };
  const fs::path key_dir = folder_ / "keyed";
  // The bind address must be a bare IP address: a host name, an address with a port and even an
  // empty value are refused instead of replaced by a default. In the case with index.html in the
  // database path a regular file stands where a folder is needed, so that folder cannot be
  // created.
  const Case cases[] = {
      {{{"BREVANO_BIND", "localhost"}}, "BREVANO_BIND moet een geldig IP-adres zijn: "},
      {{{"BREVANO_BIND", "127.0.0.1:8090"}}, "BREVANO_BIND moet een geldig IP-adres zijn: "},
      {{{"BREVANO_BIND", ""}}, "BREVANO_BIND moet een geldig IP-adres zijn: "},
      {{{"DATABASE_URL", "postgres://x"}}, "kon database niet openen: "},
      // A read-only database that does not exist is not created.
      {{{"DATABASE_URL", "sqlite:" + (folder_ / "ro" / "x.db").string() + "?mode=ro"}},
       "kon database niet openen: "},
      {{{"DATABASE_URL", "sqlite:" + (folder_ / "p" / "x.db").string() + "?foo=1"}},
       "kon database niet openen: Storage error: unknown query parameter `foo`"},
      {{{"DATABASE_URL", "sqlite:" + (folder_ / "p" / "x.db").string() + "?mode=wal"}},
       "kon database niet openen: Storage error: unknown value `wal` for `mode`"},
      {{{"DATABASE_URL", "sqlite:" + (folder_ / "static" / "index.html" / "x.db").string()}},
       "kon database niet openen: "},
      // An existing key file that cannot be read is never replaced: stored
      // secrets would be lost for good.
      {{{"DATABASE_URL", "sqlite:" + (key_dir / "b.db").string()}},
       "kon secret.key niet laden: ",
       key_dir / "secret.key"},
  };
  for (const auto& c : cases) {
    // Puts a folder at the path of the key file, which also makes its parent. The path then exists
    // but cannot be read as a file, even when the tests run as root, where permission bits would
    // not help.
    if (!c.folder_in_the_way.empty()) fs::create_directories(c.folder_in_the_way);
    Program program(folder_, env(c.extra));
    // wait_exit() gives -1 for a killed process, so 101 also shows that the program ended by
    // itself.
    EXPECT_EQ(program.wait_exit(), 101);
    EXPECT_TRUE(program.err().starts_with(c.message)) << program.err();
  }
  // Checked after all cases: the mode=ro start must not have left a database behind.
  EXPECT_FALSE(fs::exists(folder_ / "ro" / "x.db"));
}

TEST_F(ServerTest, SecondInstanceOnTheSamePortCannotBind) {
  Program first(folder_, env());
  ASSERT_TRUE(first.wait_listening()) << first.out() << first.err();
  // Removes the manifest of the first program, so the one found later can only come from the
  // second.
  fs::remove(folder_ / "manifests" / "brevano.json");
  // Another working folder gives the second program its own database and key. Port and manifest
  // folder come from env() and are the same, so the port is what they compete for.
  Program second(folder_ / "second", env());
  EXPECT_EQ(second.wait_exit(), 101);
  EXPECT_TRUE(second.err().starts_with("kon adres niet binden: ")) << second.err();
  // Steps before the bind ran: the manifest was written again.
  EXPECT_TRUE(fs::exists(folder_ / "manifests" / "brevano.json"));
  // The first one still serves.
  const auto index = http_exchange(port_, "GET", "/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
}

TEST_F(ServerTest, LogLinesFollowTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> extra;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::string port = std::to_string(port_);
  // An IPv6 address is put in brackets in the logged URL. An empty NO_COLOR counts as not set, so
  // colour codes appear. An unknown level in BREVANO_LOG still leaves the info lines on, and in
  // "off,brevano=info" the entry for brevano wins over the general "off". In the last case the
  // manifest folder would lie below a regular file: that is logged as a warning and the start goes
  // on.
  const Case cases[] = {
      {{{"BREVANO_BIND", "::1"}}, {"Brevano luistert op http://[::1]:" + port}, {"\x1b["}},
      {{{"NO_COLOR", ""}}, {"\x1b[", "Brevano 0.3.0 start"}, {}},
      {{{"BREVANO_LOG", "warn"}}, {}, {"Brevano 0.3.0 start", "Brevano luistert op"}},
      {{{"BREVANO_LOG", "brevano=nonsense"}}, {"Brevano 0.3.0 start"}, {}},
      {{{"BREVANO_LOG", "off,brevano=info"}}, {"Brevano 0.3.0 start"}, {}},
      {{{"VANTOR_MANIFEST_DIR", (folder_ / "static" / "index.html" / "m").string()}},
       {"WARN brevano: Kon vantor discovery-manifest niet schrijven: "},
       {}},
  };
  for (const auto& c : cases) {
    // Each case sets exactly one variable, so the first entry of the map names the case.
    SCOPED_TRACE(c.extra.begin()->first + "=" + c.extra.begin()->second);
    // A manifest from the previous case would otherwise satisfy the check at the end of the loop.
    fs::remove_all(folder_ / "manifests");
    Program program(folder_, env(c.extra));
    // The port is passed because with BREVANO_LOG=warn the listening line is never logged; an
    // answer on the port then ends the wait.
    ASSERT_TRUE(program.wait_listening(port_)) << program.out() << program.err();
    const std::string log = program.out();
    for (const auto& text : c.present) EXPECT_NE(log.find(text), std::string::npos) << log;
    for (const auto& text : c.absent) EXPECT_EQ(log.find(text), std::string::npos) << log;
    // The manifest names the loopback address whatever the bind address.
    if (c.extra.begin()->first != "VANTOR_MANIFEST_DIR") {
      // Skipped for the case whose manifest cannot be written, since there is no file to read.
      EXPECT_NE(read_file(folder_ / "manifests" / "brevano.json")
                    .find("\"base_url\": \"http://127.0.0.1:" + port + "\""),
                std::string::npos);
    }
  }
}

TEST_F(ServerTest, StaticFilesStayInsideTheirFolder) {
  // Lies one level above the static folder, with a text that is easy to recognise in an answer.
  std::ofstream(folder_ / "secret.txt") << "TOP-SECRET";
  // This link has a harmless path inside the static folder, but its target lies outside, so
  // checking the request path alone would not catch it.
  fs::create_symlink(folder_ / "secret.txt", folder_ / "static" / "link.txt");
  fs::create_directories(folder_ / "static" / "sub");
  std::ofstream(folder_ / "static" / "sub" / "index.html") << "sub index";
  Program program(folder_, env());
  ASSERT_TRUE(program.wait_listening()) << program.out() << program.err();

  // A folder below the root answers with its own index file.
  const auto sub = http_exchange(port_, "GET", "/sub/");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->body, "sub index");
  // HEAD gives the status of a GET, but no body.
  const auto head = http_exchange(port_, "HEAD", "/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");

  // Ways to write a path to secret.txt: plain dots, dots and slashes as percent escapes in both
  // cases (%2e is a dot, %2f a slash), and backslashes, plain or as %5c. "/sub/../../secret.txt"
  // first goes back to the static folder and then one level out of it.
  for (const std::string target :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/..%2fsecret.txt",
        "/%5c..%5csecret.txt", "/..\\secret.txt", "/sub/../../secret.txt",
        "/sub/%2e%2e/%2e%2e/secret.txt", "/link.txt", "/%2e%2e%2fsecret.txt"}) {
    const auto answer = http_exchange(port_, "GET", target);
    if (!answer) continue;  // a refused connection leaks nothing either
    // The status and the body are checked apart, so an error answer that carries the file's text
    // fails as well.
    EXPECT_NE(answer->status, 200) << target;
    EXPECT_EQ(answer->body.find("TOP-SECRET"), std::string::npos) << target;
  }
}

}  // namespace
}  // namespace brevano::web
