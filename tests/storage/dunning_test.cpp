/*
 * Checks the dunning repository on the SQLite database that the test fixture provides: levels,
 * reminder texts, the reminder log and the sequence behind level ids. The tests write and read
 * back through the repository, and turn to raw SQL to backdate timestamps, plant odd values or
 * look at a column directly. A log entry needs its invoice to exist first, so those tests add the
 * relation and invoice rows before logging.
 */
#include "storage/dunning.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "store_result.hpp"

namespace brevano::storage {
namespace {

using core::Decimal;
using dunning::CostMode;
using dunning::DunningLevel;
using dunning::DunningLogEntry;
using dunning::DunningText;

// Dereferences the parse result unchecked, so the text must be a valid decimal literal.
Decimal dec(std::string_view text) {
  return *Decimal::parse(text);
}

using testing::ok;

class DunningStoreTest : public testing::StoreTest {
 protected:
  // Builds a new repository over the same pool on each call, so what one call sees of another has
  // gone through the database.
  SqliteDunningRepository repo() { return SqliteDunningRepository(pool()); }

  // Name and delay follow from the ordinal: 3 gives "Level 3" and 21 days. Tests set the remaining
  // fields themselves.
  static DunningLevel level(std::string id, std::int64_t ordinal) {
    DunningLevel level;
    level.company_id = "c1";
    level.id = std::move(id);
    level.ordinal = ordinal;
    level.name = "Level " + std::to_string(ordinal);
    level.days_after_due = 7 * ordinal;
    return level;
  }
  // A document the reminder log may refer to (its insert trigger checks).
  void add_invoice(std::string_view company_id, std::string_view id) {
    // OR IGNORE lets a test add several invoices to one company, since 'r1' is already there after
    // the first.
    exec(fmt("INSERT OR IGNORE INTO relations (company_id, id, name) VALUES ('{}', 'r1', 'R')",
             company_id));
    exec(
        fmt("INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES ('{}', '{}', "
            "'r1', '2025-01-01')",
            company_id, id));
  }
  // Fills the first "{}" with a and the next, if there is one, with b. The pattern must hold at
  // least one placeholder, or replace throws on the npos position. The second search starts from
  // the beginning again, so a must not contain "{}" itself.
  static std::string fmt(std::string_view pattern, std::string_view a, std::string_view b = {}) {
    std::string out(pattern);
    out.replace(out.find("{}"), 2, a);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, b);
    return out;
  }
  // Returns the id that the insert reports, which differs from the one passed in when that is
  // blank. It uses EXPECT because a gtest ASSERT cannot return from a function with a non-void
  // result; after a failure the caller gets an empty string.
  std::string log_entry(std::string id, std::string_view invoice_id, std::int64_t ordinal) {
    DunningLogEntry entry;
    entry.company_id = "c1";
    entry.id = std::move(id);
    entry.invoice_id = std::string(invoice_id);
    entry.level_ordinal = ordinal;
    entry.channel = "email";
    entry.sent_at = "2025-02-01T10:00:00+01:00";
    entry.amount_due = dec("121.00");
    entry.costs = dec("40");
    auto stored = repo().insert_log(entry);
    EXPECT_TRUE(stored) << stored.error().display();
    return stored.value_or("");
  }
};

TEST_F(DunningStoreTest, EmptyCompanyHasNothing) {
  EXPECT_EQ(repo().list_levels("c1"), std::vector<DunningLevel>{});
  EXPECT_EQ(repo().list_texts("c1"), std::vector<DunningText>{});
  EXPECT_EQ(ok(repo().get_text("c1", 1, "*")), std::optional<DunningText>());
  EXPECT_EQ(ok(repo().last_level_sent("c1", "inv")), std::optional<std::int64_t>());
}

TEST_F(DunningStoreTest, LevelsRoundTripAndUpsertOverwrites) {
  DunningLevel third = level("0003", 3);
  third.cost_mode = CostMode::Wik;
  third.include_interest = true;
  third.interest_rate = dec("8");
  DunningLevel first = level("0001", 1);
  first.cost_mode = CostMode::Fixed;
  first.fixed_amount = dec("15.00");
  first.active = false;
  // Written in reverse, so that the ordered list below cannot come from insertion order.
  for (const auto& written : {third, first}) {
    EXPECT_EQ(repo().upsert_level(written), written.id);
  }
  EXPECT_EQ(repo().list_levels("c1"), (std::vector<DunningLevel>{first, third}));
  // Looks at the column itself: the amount is stored as text with its trailing zeros.
  EXPECT_EQ(count("SELECT COUNT(*) FROM dunning_levels WHERE fixed_amount = '15.00'"), 1);

  // Same key: every field changes, created_at stays.
  exec("UPDATE dunning_levels SET created_at = '2000-01-01 00:00:00' WHERE id = '0001'");
  // Moving "0001" from ordinal 1 to 5 puts it behind "0003" at ordinal 3, which shows that the
  // list is sorted by ordinal and not by id.
  DunningLevel changed = level("0001", 5);
  changed.cost_mode = CostMode::Wik;
  ASSERT_TRUE(repo().upsert_level(changed));
  EXPECT_EQ(repo().list_levels("c1"), (std::vector<DunningLevel>{third, changed}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM dunning_levels WHERE created_at = '2000-01-01 00:00:00'"),
            1);
  // The same id in another company is another level.
  DunningLevel elsewhere = level("0001", 1);
  elsewhere.company_id = "c2";
  ASSERT_TRUE(repo().upsert_level(elsewhere));
  EXPECT_EQ(repo().list_levels("c1")->size(), 2u);

  ASSERT_TRUE(repo().delete_level("c1", "0003"));
  // Deleting a level that does not exist succeeds and removes nothing.
  ASSERT_TRUE(repo().delete_level("c1", "missing"));
  EXPECT_EQ(repo().list_levels("c1"), std::vector<DunningLevel>{changed});
}

TEST_F(DunningStoreTest, StoredAmountsAndModesReadForgivingly) {
  struct Case {
    std::string stored;
    std::string reads_as;
  };
  // Surrounding whitespace is ignored and an exponent is expanded, so "2E1" gives 20. Text that is
  // not a decimal as a whole reads as zero: "1,50" becomes 0, not 1 or 1.5.
  const Case cases[] = {
      {"15.00", "15.00"}, {" 12.5\t", "12.5"}, {"2E1", "20"},    {"1,50", "0"},
      {"abc", "0"},       {"", "0"},           {"-3.5", "-3.5"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(decimal_from_text(c.stored).identical(dec(c.reads_as)))
        << c.stored << " read as " << decimal_from_text(c.stored).to_string();
  }
  // The same leniency in a stored row: 'WIK' in capitals is not recognised and reads as None, ' 7
  // ' is trimmed, 'n/a' becomes 0 and an active value of 2 counts as true.
  exec(
      "INSERT INTO dunning_levels (company_id, id, ordinal, name, cost_mode, fixed_amount, "
      "interest_rate, active) VALUES ('c1', 'x', 1, 'X', 'WIK', ' 7 ', 'n/a', 2)");
  auto levels = repo().list_levels("c1");
  ASSERT_TRUE(levels);
  ASSERT_EQ(levels->size(), 1u);
  EXPECT_EQ((*levels)[0].cost_mode, CostMode::None);
  EXPECT_TRUE((*levels)[0].fixed_amount.identical(dec("7")));
  EXPECT_TRUE((*levels)[0].interest_rate.identical(dec("0")));
  EXPECT_TRUE((*levels)[0].active);
}

TEST_F(DunningStoreTest, NextLevelIdIsFourDigitsAtLeast) {
  EXPECT_EQ(repo().next_level_id("c1"), "0001");
  // Relies on the sequence row left by the call above. The step from 9999 to 10000 shows that four
  // digits is a minimum width, not a limit.
  exec("UPDATE sequences SET current = 9999 WHERE company_id = 'c1' AND name = 'dunning_level'");
  EXPECT_EQ(repo().next_level_id("c1"), "10000");
}

TEST_F(DunningStoreTest, LogIdsAndTheHighestLevelSent) {
  add_invoice("c1", "inv1");
  add_invoice("c1", "inv2");
  add_invoice("c2", "inv1");

  // An id of blanks alone is replaced by 32 lower-case hex digits, while " x1 " below is kept with
  // its spaces.
  const std::string generated = log_entry("   ", "inv1", 1);
  EXPECT_EQ(generated.size(), 32u);
  EXPECT_EQ(generated.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(log_entry(" x1 ", "inv1", 3), " x1 ");
  EXPECT_EQ(count("SELECT COUNT(*) FROM dunning_log WHERE amount_due = '121.00' AND costs = '40'"),
            2);
  // Ordinal 0 does not count as a level sent, so "inv2" still reports none although it has a log
  // entry.
  log_entry("", "inv2", 0);

  EXPECT_EQ(ok(repo().last_level_sent("c1", "inv1")), std::optional<std::int64_t>(3));
  EXPECT_EQ(ok(repo().last_level_sent("c1", "inv2")), std::optional<std::int64_t>());
  EXPECT_EQ(ok(repo().last_level_sent("c2", "inv1")), std::optional<std::int64_t>());

  // The trigger refuses an entry for a document the company does not have.
  DunningLogEntry orphan;
  orphan.company_id = "c1";
  orphan.invoice_id = "nope";
  auto refused = repo().insert_log(orphan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Storage);
}

TEST_F(DunningStoreTest, TextsUpsertListAndDelete) {
  // Given in reverse of the expected order: by ordinal first, then by the third field, where "*"
  // sorts before letters.
  const DunningText rows[] = {
      {"c1", 2, "zakelijk", "S2", "B2"},
      {"c1", 1, "particulier", "S1p", "B1p"},
      {"c1", 1, "*", "S1", "B1"},
  };
  for (const DunningText& text : rows) ASSERT_TRUE(repo().upsert_text(text));
  EXPECT_EQ(repo().list_texts("c1"), (std::vector<DunningText>{rows[2], rows[1], rows[0]}));

  // Backdates all three rows, so that the upsert of one must leave exactly two with the old time.
  exec("UPDATE dunning_texts SET updated_at = '2000-01-01 00:00:00'");
  const DunningText replaced{"c1", 1, "*", "", "new body"};
  ASSERT_TRUE(repo().upsert_text(replaced));
  EXPECT_EQ(ok(repo().get_text("c1", 1, "*")), std::optional<DunningText>(replaced));
  EXPECT_EQ(count("SELECT COUNT(*) FROM dunning_texts WHERE updated_at = '2000-01-01 00:00:00'"),
            2);
  EXPECT_EQ(ok(repo().get_text("c2", 1, "*")), std::optional<DunningText>());

  ASSERT_TRUE(repo().delete_text("c1", 1, "*"));
  ASSERT_TRUE(repo().delete_text("c1", 9, "*"));
  EXPECT_EQ(repo().list_texts("c1"), (std::vector<DunningText>{rows[1], rows[0]}));
}

}  // namespace
}  // namespace brevano::storage
