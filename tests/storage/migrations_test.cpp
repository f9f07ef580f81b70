/*
 * Checks how migration scripts are cut into statements, what the built-in migrations contain, and
 * how the runner applies them. The splitter is tried on small scripts and then on the real ones,
 * whose statement counts are pinned. The schema tests work on a database that the fixture has
 * already migrated, while the runner tests open an in-memory one and pass their own list, so that
 * a failure in the middle can be provoked.
 */
#include "storage/migrations.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using testing::StoreTest;
using Texts = std::vector<std::string>;

// One script and the exact statements it must yield, line ends included. The name becomes part of
// the test's name, so it may hold only letters, digits and underscores.
struct SplitCase {
  const char* name;
  std::string script;
  Texts statements;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, CutsScriptIntoStatements) {
  EXPECT_EQ(split_sql_statements(GetParam().script), GetParam().statements);
}

// Has a semicolon inside its body, so cutting at each semicolon would break it in two. The
// statement ends at the END line.
const std::string kTrigger =
    "CREATE TRIGGER IF NOT EXISTS trg_invoices_relation_fk\n"
    "BEFORE INSERT ON invoices\n"
    "FOR EACH ROW\n"
    "WHEN NOT EXISTS (\n"
    "    SELECT 1 FROM relations WHERE company_id = NEW.company_id AND id = NEW.relation_id\n"
    ")\n"
    "BEGIN\n"
    "    SELECT RAISE(ABORT, 'relation_id bestaat niet binnen deze company');\n"
    "END;\n";

// The cases pin these rules. A statement ends with a line that ends in a semicolon, except inside
// a trigger, which runs on to a line holding just END; in either case of letters. "END; -- done"
// therefore does not close one, and "BEGIN;" does not open one. Whole-line comments are dropped,
// but comments behind code stay. Each line comes out ending in "\n", also after CRLF or at an
// unterminated end. Blank lines are kept in front of the next statement, and yield nothing when
// none follows.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SplitTest,
    ::testing::Values(
        SplitCase{"two_statements",
                  "CREATE TABLE a (x TEXT);\nCREATE INDEX i ON a (x);",
                  {"CREATE TABLE a (x TEXT);\n", "CREATE INDEX i ON a (x);\n"}},
        SplitCase{"trigger_body_keeps_its_semicolons",
                  kTrigger + "\n" + kTrigger,
                  {kTrigger, "\n" + kTrigger}},
        SplitCase{"lower_case_begin_and_end",
                  "create trigger t after insert on a begin\n  select 1;\nend;\nSELECT 2;\n",
                  {"create trigger t after insert on a begin\n  select 1;\nend;\n", "SELECT 2;\n"}},
        SplitCase{"begin_with_semicolon_is_no_trigger",
                  "BEGIN;\nSELECT 1;\n",
                  {"BEGIN;\n", "SELECT 1;\n"}},
        SplitCase{"end_outside_a_trigger_is_ordinary", "SELECT 1\nEND;\n", {"SELECT 1\nEND;\n"}},
        SplitCase{"end_with_comment_does_not_close",
                  "CREATE TRIGGER t BEGIN\nSELECT 1;\nEND; -- done\nSELECT 2;\nEND;\n",
                  {"CREATE TRIGGER t BEGIN\nSELECT 1;\nEND; -- done\nSELECT 2;\nEND;\n"}},
        SplitCase{"comments_dropped_trailing_comments_kept",
                  "  -- indented comment\nCREATE TABLE a (\n  x TEXT, -- a or b\n  y TEXT\n);\n",
                  {"CREATE TABLE a (\n  x TEXT, -- a or b\n  y TEXT\n);\n"}},
        SplitCase{"crlf_lines",
                  "CREATE TABLE a (x TEXT);\r\nSELECT 1;\r\n",
                  {"CREATE TABLE a (x TEXT);\n", "SELECT 1;\n"}},
        SplitCase{"comments_and_blanks_only", "-- one\n\n   \n-- two\n", {}},
        SplitCase{"empty", "", {}},
        SplitCase{"last_statement_without_semicolon",
                  "SELECT 1;\nALTER TABLE t ADD COLUMN c TEXT",
                  {"SELECT 1;\n", "ALTER TABLE t ADD COLUMN c TEXT\n"}},
        SplitCase{
            "blank_lines_go_with_the_next_statement", "\n\nSELECT 1;\n\n", {"\n\nSELECT 1;\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MigrationList, IdsAndStatementCountsPerMigration) {
  // Ids and order are pinned along with the counts. A new migration needs a row here, and the
  // totals in the schema tests below change with it.
  const std::vector<std::pair<std::string_view, std::size_t>> expected = {
      {"001_initial", 14},
      {"002_catalog", 2},
      {"003_invoicing", 5},
      {"004_branding", 1},
      {"005_doc_kind", 3},
      {"006_ledger_bookings", 1},
      {"007_payments", 2},
      {"008_relation_segment", 2},
      {"009_dunning", 4},
      {"010_dunning_texts", 1},
      {"011_bankimport", 4},
      {"012_recurring", 2},
      {"013_company_fk_triggers", 7},
      {"014_line_type", 1},
      {"015_api_keys", 3},
      {"016_external_refs", 1},
      {"017_pos", 2},
      {"018_integrations", 2},
      {"019_integration_runs", 2},
      {"020_document_shares", 2},
      {"021_invoice_discount", 1},
      {"022_sepa_mandate", 2},
      {"023_invoice_oss", 1},
      {"024_relation_discount", 1},
      {"025_catalog_tiers", 1},
      {"026_catalog_components", 1},
      {"027_charges", 1},
      {"028_catalog_item_charges", 1},
      {"029_charge_aggregate", 1},
      {"030_share_expiry", 1},
  };
  const auto migrations = all_migrations();
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(migrations.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(migrations[i].id, expected[i].first);
    EXPECT_EQ(split_sql_statements(migrations[i].sql).size(), expected[i].second)
        << migrations[i].id;
  }
}

using MigrationTest = StoreTest;

// Runs no migration itself: the schema it counts is the one the fixture has set up.
TEST_F(MigrationTest, FreshDatabaseHasTheWholeSchema) {
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations"), 30);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                  "'sqlite_%' AND name <> 'schema_migrations'"),
            31);
  // The name filter leaves out the indexes SQLite creates by itself for keys and unique columns.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
            21);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ("
                  "'trg_invoices_relation_fk', 'trg_invoice_lines_invoice_fk', "
                  "'trg_payments_invoice_fk', 'trg_ledger_bookings_invoice_fk', "
                  "'trg_dunning_log_invoice_fk', 'trg_bank_entries_statement_fk', "
                  "'trg_recurring_relation_fk')"),
            7);
  auto mode = pool().fetch_one("PRAGMA journal_mode", [](Row& row) { return row.text_at(0); });
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, "wal");
  // Added columns stand after the first ones.
  auto columns = pool().fetch_all("SELECT name FROM pragma_table_info('invoices') ORDER BY cid",
                                  [](Row& row) { return row.text_at(0); });
  ASSERT_TRUE(columns);
  EXPECT_EQ(*columns, (Texts{"company_id", "id", "number", "relation_id", "issue_date", "due_date",
                             "currency", "reference", "notes", "status", "prices_include_vat",
                             "created_at", "kind", "source_id", "discount_pct", "oss_country"}));
}

TEST_F(MigrationTest, SecondRunAppliesNothing) {
  // Re-running an ALTER TABLE would fail, so success means nothing ran again.
  auto again = run_migrations(pool());
  ASSERT_TRUE(again) << again.error().display();
  // Still one row per migration, so the second run has recorded nothing twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations"), 30);
  // A reopened database is at the current schema too.
  pool_.reset();
  auto reopened = Pool::open(db_path());
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(run_migrations(**reopened));
}

TEST_F(MigrationTest, SchemaRulesHold) {
  // The order matters, since the rows share one database and accepted ones prepare for later ones.
  // User u1 takes the name 'ann' that u2 then fails on. Statement s1 lets e1 in, after which e2
  // fails on the repeated bank_ref and e3 on the unknown statement s9. Relation r exists before
  // the invoice, so that the value 2 in prices_include_vat is what remains wrong with it.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"INSERT INTO users (id, username, password_hash, active) VALUES ('u1', 'ann', 'h', 1)",
       true},
      {"INSERT INTO users (id, username, password_hash) VALUES ('u2', 'ann', 'h')", false},
      {"INSERT INTO users (id, username, password_hash, active) VALUES ('u3', 'bob', 'h', 2)",
       false},
      {"INSERT INTO sessions (id, user_id, expires_at, verified) VALUES ('s', 'u1', 'x', 2)",
       false},
      {"INSERT INTO catalog_items (company_id, id, kind, description) VALUES ('c', 'a', 'x', 'd')",
       false},
      {"INSERT INTO charges (company_id, id, name, aggregate) VALUES ('c', 'a', 'n', 2)", false},
      {"INSERT INTO bank_statements (company_id, id) VALUES ('c', 's1')", true},
      {"INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount) "
       "VALUES ('c', 'e1', 's1', 'r1', '2025-01-01', '1')",
       true},
      {"INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount) "
       "VALUES ('c', 'e2', 's1', 'r1', '2025-01-01', '1')",
       false},
      {"INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount) "
       "VALUES ('c', 'e3', 's9', 'r3', '2025-01-01', '1')",
       false},
      {"INSERT INTO relations (company_id, id, name) VALUES ('c', 'r', 'n')", true},
      {"INSERT INTO invoices (company_id, id, relation_id, issue_date, prices_include_vat) "
       "VALUES ('c', 'i', 'r', '2025-01-01', 2)",
       false},
  };
  for (const auto& [sql, accepted] : cases) {
    EXPECT_EQ(pool().execute(sql).has_value(), accepted) << sql;
  }
  // Statement s1 exists, but for company 'c'. The trigger compares the company too, and its
  // message must arrive word for word.
  auto statement_fk = pool().execute(
      "INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount) "
      "VALUES ('other', 'e4', 's1', 'r4', '2025-01-01', '1')");
  ASSERT_FALSE(statement_fk);
  EXPECT_EQ(statement_fk.error().text(), "statement_id bestaat niet binnen deze company");
}

TEST(MigrationRunner, FailingStatementRollsItsMigrationBackAndIsLogged) {
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  // Level, logger name and message, with no time, so that the whole log can be compared as one
  // string.
  sink->set_pattern("%l %n %v");
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  // Removes a logger that may be registered under this name from an earlier run, as it would keep
  // writing to its old sink instead of this one.
  spdlog::drop("brevano_storage_sqlite");

  // Starts with blank lines and spaces and is longer than 200 characters, to show that the log
  // trims the statement first and then cuts it.
  const std::string long_statement =
      "\n\n  INSERT INTO nowhere VALUES ('" + std::string(300, 'x') + "');\n";
  const std::string long_script = "CREATE TABLE b (x TEXT);\n" + long_statement;
  // The second migration fails at its second statement, after table b has been created. The third
  // is valid and would succeed if it were tried.
  const Migration migrations[] = {
      {"001_a", "CREATE TABLE a (x TEXT);\n"},
      {"002_b", long_script},
      {"003_c", "CREATE TABLE c (x TEXT);\n"},
  };
  auto pool = Pool::open(std::string(":memory:"));
  ASSERT_TRUE(pool);
  auto ran = run_migrations(**pool, migrations);
  // Put back before the checks on the outcome, so that an early return from one of them does not
  // leave the default logger writing to a local stream that is gone.
  spdlog::set_default_logger(previous);

  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "no such table: nowhere");
  auto ids = (*pool)->fetch_all("SELECT id FROM schema_migrations ORDER BY id",
                                [](Row& row) { return row.text_at(0); });
  ASSERT_TRUE(ids);
  // Neither 002_b nor 003_c is recorded: the run stops at the failure.
  EXPECT_EQ(*ids, Texts{"001_a"});
  auto tables = (*pool)->fetch_all(
      "SELECT name FROM sqlite_master WHERE name IN ('a', 'b', 'c') ORDER BY name",
      [](Row& row) { return row.text_at(0); });
  ASSERT_TRUE(tables);
  // Table b is gone as well, so the statements of one migration are undone together, while those
  // of the migration before it stay.
  EXPECT_EQ(*tables, Texts{"a"});
  const std::string trimmed = "INSERT INTO nowhere VALUES ('" + std::string(300, 'x') + "');";
  // The trimmed statement has 332 characters. The first 200 are the 29 up to and including the
  // opening quote, followed by 171 of the x's.
  EXPECT_EQ(log.str(),
            "error brevano_storage_sqlite Migration '002_b' FAILED: no such table: "
            "nowhere\n  statement: " +
                trimmed.substr(0, 200) + "\n");
}

TEST(MigrationRunner, MigrationOfCommentsOnlyIsRecordedAndPrefixesResume) {
  // The script of 002_note yields no statements, yet its id must be recorded like the others.
  const Migration first[] = {{"001_a", "CREATE TABLE a (x TEXT);\n"}, {"002_note", "-- nothing\n"}};
  const Migration later[] = {{"001_a", "CREATE TABLE a (x TEXT);\n"},
                             {"002_note", "-- nothing\n"},
                             {"003_b", "ALTER TABLE a ADD COLUMN y TEXT;\n"}};
  auto pool = Pool::open(std::string(":memory:"));
  ASSERT_TRUE(pool);
  ASSERT_TRUE(run_migrations(**pool, first));
  // The first two ids are already recorded, so this run applies just 003_b. Running it once more
  // must change nothing, since adding column y a second time would fail.
  ASSERT_TRUE(run_migrations(**pool, later));
  ASSERT_TRUE(run_migrations(**pool, later));
  auto ids = (*pool)->fetch_all("SELECT id FROM schema_migrations ORDER BY id",
                                [](Row& row) { return row.text_at(0); });
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (Texts{"001_a", "002_note", "003_b"}));
}

}  // namespace
}  // namespace brevano::storage
