// The database steps of the start, in-process: seeds and first administrator.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "auth/password.hpp"
#include "storage/dunning_seed.hpp"
#include "web/first_admin.hpp"
#include "web/settings_registry.hpp"
#include "web/startup.hpp"

namespace brevano::web {
namespace {

namespace fs = std::filesystem;

// Runs the database part of a start inside the test process and checks the rows, log text and
// files it leaves in a temporary SQLite database. start() takes its environment from vars_ and
// logs into lines_, so a test sets vars_ first, calls start(), then looks at the rows through the
// returned pool. A second start() in the same test opens the same database file, which is how
// repeated starts are tested; the tests that do so drop the first pool before it. For states that
// a plain start does not reach, the seed and administrator functions are called directly.
class SeedingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes that run side by side out of each other's
    // database.
    folder_ = fs::temp_directory_path() /
              ("brevano-seed-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused: a folder left by a crashed run would hold a seeded database, and the
    // start would no longer be a first one.
    fs::remove_all(folder_);
    vars_["DATABASE_URL"] = "sqlite://" + (folder_ / "db" / "brevano.db").string();
    log_ = std::make_shared<spdlog::logger>(
        "brevano", std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_));
    // Level and text only, without a time, so tests can search for fixed strings such as "warning
    // Eerste start".
    log_->set_pattern("%l %v");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // One start's database steps; the pool stays open for the checks.
  PreparedDatabase start() {
    // Looks in vars_ at the moment of the call. An absent name gives nullopt, which differs from a
    // variable set to an empty string.
    const Environment env = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = vars_.find(std::string(name));
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
    auto prepared = prepare_database(env, *log_);
    // The streamed text is evaluated only when the expectation fails, so error() is not asked of a
    // successful result.
    EXPECT_TRUE(prepared.has_value())
        << prepared.error().message << ": " << prepared.error().description;
    return std::move(*prepared);
  }
  // A failed query gives -1, a number COUNT(*) cannot return, so it cannot pass for an expected 0.
  std::int64_t count(storage::Pool& pool, const std::string& sql) {
    return pool.fetch_one(sql, [](storage::Row& row) { return row.integer_at(0); }).value_or(-1);
  }
  // A failed query gives the single row "failed", so it is not mistaken for an empty table.
  std::vector<std::string> texts(storage::Pool& pool, const std::string& sql) {
    return pool.fetch_all(sql, [](storage::Row& row) { return row.text_at(0); })
        .value_or(std::vector<std::string>{"failed"});
  }
  // The ASSERT returns from this helper only: a failed statement is recorded, but the calling test
  // goes on.
  void run(storage::Pool& pool, const std::string& sql) {
    ASSERT_TRUE(pool.execute(sql).has_value()) << sql;
  }

  fs::path folder_;
  std::map<std::string, std::string> vars_;
  // Declared before log_ and so destroyed after it: the logger's sink keeps a reference to this
  // stream.
  std::ostringstream lines_;
  std::shared_ptr<spdlog::logger> log_;
};

TEST_F(SeedingTest, RegistryHasItsKeysInOrder) {
  const auto registry = settings_registry();
  // An ASSERT, because front(), [15] and back() below need a registry that is long enough.
  ASSERT_EQ(registry.size(), 34u);
  EXPECT_EQ(registry.front().key, "default_currency");
  EXPECT_EQ(registry[15].key, "vexa_url");
  EXPECT_EQ(registry.back().key, "payment_return_url");
}

TEST_F(SeedingTest, SeedsTheRegistryAndNoReadOnlyDefault) {
  // One `key|value|description` per setting, in registry order. Two bars in a row mean an empty
  // default, as in "smtp_host||SMTP host...". Bars inside a description do no harm, since whole
  // strings are compared and nothing is split.
  const std::vector<std::string> expected = {
      "default_currency|EUR|Default currency for new documents (ISO 4217)",
      "payment_term_days|30|Default payment term in days",
      "invoice_number_prefix||Optional prefix for invoice numbers",
      "legal_form|eenmanszaak|Legal form of the company",
      "vat_prices_include|false|Whether catalog prices are entered including VAT by default",
      "company_address||Supplier street address (shown on documents)",
      "company_postcode_city||Supplier postcode + city (shown on documents)",
      "company_vat||Supplier VAT number (shown on documents)",
      "company_commerce_nr||Supplier chamber of commerce (KvK) number (UBL and Peppol)",
      "company_iban||Supplier IBAN (shown on documents)",
      "company_email||Supplier e-mail (shown on documents)",
      "pdf_layout|modern|Invoice PDF layout: modern | klassiek | compact",
      "pdf_accent_color|#2563EB|Accent color (hex) for the built-in PDF",
      "pdf_footer||Footer text shown at the bottom of the PDF",
      "pdf_renderer|builtin|PDF engine: builtin | vexa",
      "vexa_url|http://127.0.0.1:8787|vexa-serve base URL (external VEXA document engine)",
      "vexa_api_token||Optional X-API-Token for vexa-serve",
      "ledger_enabled|false|Whether the Kastrel bookkeeping coupling is on",
      "ledger_url||Kastrel base URL (vantor-connect coupling)",
      "ledger_api_token||Kastrel API key (Bearer) for booking",
      "smtp_host||SMTP host for sending e-mail (delivery)",
      "smtp_port|587|SMTP port",
      "smtp_username||SMTP username",
      "smtp_password||SMTP password",
      "smtp_from_email||From e-mail address",
      "smtp_from_name||From display name",
      "smtp_starttls|true|Use STARTTLS for SMTP",
      "scheduler_interval_secs|3600|Background scheduler interval in seconds",
      "recurring_auto|false|Let the scheduler generate due recurring invoices automatically",
      "dunning_auto|false|Let the scheduler send due dunning automatically by e-mail",
      "payment_provider|none|Online payment provider: none | mollie | stripe",
      "mollie_api_key||Mollie API key (encrypted at rest)",
      "stripe_api_key||Stripe API key (encrypted at rest)",
      "payment_return_url||URL the customer returns to after paying",
  };
  std::vector<std::string> registry;
  for (const auto& entry : settings_registry()) {
    registry.push_back(std::string(entry.key) + "|" + std::string(entry.value) + "|" +
                       std::string(entry.description));
  }
  EXPECT_EQ(registry, expected);

  auto prepared = start();
  auto stored = texts(*prepared.pool,
                      "SELECT key || '|' || value || '|' || description FROM settings "
                      "WHERE company_id = 'default' ORDER BY 1");
  // The query sorts on the joined text. SQLite's default collation compares bytes, as std::string
  // does, so both lists end up in the same order.
  auto sorted = expected;
  std::ranges::sort(sorted);
  EXPECT_EQ(stored, sorted);
  // The count has no company filter: a read-only setting must not be stored for any company.
  for (const auto& read_only : storage::kReadOnlySettings) {
    EXPECT_EQ(count(*prepared.pool, "SELECT COUNT(*) FROM settings WHERE key = '" +
                                        std::string(read_only.key) + "'"),
              0)
        << read_only.key;
  }
}

TEST_F(SeedingTest, StartsNeverUndoWhatWasChanged) {
  auto first = start();
  auto& db = *first.pool;
  EXPECT_EQ(first.location.folder, folder_ / "db");
  run(db, "UPDATE settings SET value = 'compact' WHERE key = 'pdf_layout'");
  run(db, "DELETE FROM settings WHERE key = 'smtp_port'");
  run(db, "UPDATE companies SET name = 'Eigen naam' WHERE id = 'default'");
  // The second start must open the file anew. `db` refers into this pool and must not be used
  // after this line.
  first.pool.reset();

  auto second = start();
  auto& again = *second.pool;
  EXPECT_EQ(texts(again, "SELECT value FROM settings WHERE key = 'pdf_layout'"),
            std::vector<std::string>{"compact"});
  // A deleted setting comes back with its default, while the changed value above stays: the seed
  // fills in missing rows and leaves existing ones alone.
  EXPECT_EQ(texts(again, "SELECT value FROM settings WHERE key = 'smtp_port'"),
            std::vector<std::string>{"587"});
  EXPECT_EQ(texts(again, "SELECT name FROM companies ORDER BY id"),
            (std::vector<std::string>{"Eigen naam", "system"}));
  EXPECT_EQ(count(again, "SELECT COUNT(*) FROM settings WHERE key = 'session_duration_hours'"), 0);
  EXPECT_EQ(count(again, "SELECT COUNT(*) FROM dunning_levels WHERE company_id = 'system'"), 0);
}

TEST_F(SeedingTest, DefaultReminderLevelsOnlyForACompanyWithoutAny) {
  struct Case {
    std::string name;
    std::vector<std::string> setup;  // run after the first start, before the seed
    std::vector<std::string> ids;    // ids of `acme` after the seed
  };
  // New ids continue the company's counter, padded to four digits: no counter gives 0001, a
  // counter at 3 gives 0004, and 9999 runs on to 10000 without being cut. In the last case the
  // only level is inactive, yet it counts as a level, so 0009 stays alone.
  const Case cases[] = {
      {"fresh company", {}, {"0001", "0002", "0003"}},
      {"counter moved on",
       {"INSERT INTO sequences (company_id, name, current) VALUES ('acme', 'dunning_level', 3)"},
       {"0004", "0005", "0006"}},
      {"counter past four digits",
       {"INSERT INTO sequences (company_id, name, current) VALUES ('acme', 'dunning_level', 9999)"},
       {"10000", "10001", "10002"}},
      {"one inactive level",
       {"INSERT INTO dunning_levels (company_id, id, ordinal, name, days_after_due, cost_mode, "
        "fixed_amount, include_interest, interest_rate, active) "
        "VALUES ('acme', '0009', 1, 'Eigen', 3, 'none', '0', 0, '0', 0)"},
       {"0009"}},
  };
  auto prepared = start();
  auto& db = *prepared.pool;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one database, so levels and counter of `acme` go first; a counter left by the
    // previous case would shift the ids.
    run(db, "DELETE FROM dunning_levels WHERE company_id = 'acme'");
    run(db, "DELETE FROM sequences WHERE company_id = 'acme'");
    for (const auto& sql : c.setup) run(db, sql);
    ASSERT_TRUE(storage::seed_dunning_defaults(db, "acme").has_value());
    // Ordered by ordinal, so the check also shows that ids are handed out in the order of the
    // levels.
    EXPECT_EQ(texts(db, "SELECT id FROM dunning_levels WHERE company_id = 'acme' ORDER BY ordinal"),
              c.ids);
  }
  // `default` was seeded by the start and keeps its three levels.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM dunning_levels WHERE company_id = 'default'"), 3);
}

TEST_F(SeedingTest, FirstAdministratorOnlyOnAnEmptyUserTable) {
  vars_["BREVANO_SINGLE_USER"] = "1";
  auto single = start();
  EXPECT_EQ(count(*single.pool, "SELECT COUNT(*) FROM users"), 0);
  EXPECT_EQ(lines_.str().find("admin"), std::string::npos);
  single.pool.reset();

  // A later start with the mode off creates the account.
  vars_.erase("BREVANO_SINGLE_USER");
  auto prepared = start();
  auto& db = *prepared.pool;
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM users"), 1);
  EXPECT_NE(lines_.str().find("warning Eerste start: admin-account aangemaakt"), std::string::npos);

  // Users exist, none an administrator: nothing is created.
  run(db, "DELETE FROM user_groups");
  // Drops the text of both starts, so the check for an empty log covers just the call below.
  lines_.str("");
  create_first_admin(db, std::nullopt, folder_ / "db" / "again.txt", *log_);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM users"), 1);
  EXPECT_EQ(lines_.str(), "");
  EXPECT_FALSE(fs::exists(folder_ / "db" / "again.txt"));
}

TEST_F(SeedingTest, ExistingAdminGroupKeepsItsName) {
  auto prepared = start();
  auto& db = *prepared.pool;
  // With no users left, an administrator is created again, but now the `admin` group already
  // exists under another name.
  run(db, "DELETE FROM user_groups");
  run(db, "DELETE FROM users");
  run(db, "UPDATE groups SET name = 'Beheer' WHERE id = 'admin'");
  create_first_admin(db, std::string("pw"), folder_ / "unused.txt", *log_);
  EXPECT_EQ(texts(db, "SELECT name FROM groups WHERE id = 'admin'"),
            std::vector<std::string>{"Beheer"});
  // The new account joins the group by its id, whatever the group is called.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM user_groups WHERE group_id = 'admin'"), 1);
}

TEST_F(SeedingTest, PasswordThatCannotBeStoredCreatesNoAccount) {
  // Single-user mode gives a migrated database without users, so the direct calls below find an
  // empty table.
  vars_["BREVANO_SINGLE_USER"] = "true";
  auto prepared = start();
  auto& db = *prepared.pool;
  // The parent folder does not exist, so the generated password cannot be written. An account made
  // anyway would have a password nobody knows.
  create_first_admin(db, std::nullopt, folder_ / "missing-folder" / "pw.txt", *log_);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM users"), 0);
  EXPECT_NE(lines_.str().find("error Kon admin-wachtwoord niet opslaan"), std::string::npos);

  // A failing insert leaves no account and no password file behind.
  run(db, "CREATE TRIGGER no_users BEFORE INSERT ON users BEGIN SELECT RAISE(ABORT, 'nee'); END");
  const fs::path file = folder_ / "db" / "pw.txt";
  // This folder does exist, so here it is the trigger that stops the account, not the password
  // file.
  create_first_admin(db, std::nullopt, file, *log_);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM users"), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(lines_.str().find("error Kon admin-account niet aanmaken: "), std::string::npos);
}

}  // namespace
}  // namespace brevano::web
