/*
 * Stores recurring invoice templates through SqliteRecurringRepository and compares what reads
 * back with what went in. Most tests build a template with tmpl(), change a few fields, store it
 * and query it again. Raw SQL is used where the repository cannot produce the state, such as an
 * old creation time or a value that does not decode. Templates are keyed by company and id
 * together, and each needs a relation in its own company, so the fixture stores r1 for both c1 and
 * c2.
 */
#include "storage/recurring.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/clock.hpp"
#include "store_fixture.hpp"
#include "store_result.hpp"

namespace brevano::storage {
namespace {

using core::Date;
using invoicing::Frequency;
using invoicing::InvoiceLine;
using invoicing::RecurringTemplate;

// The text must be a real date, because the parse result is dereferenced without a check.
Date date(std::string_view text) {
  return *Date::parse(text);
}

using testing::ok;

class RecurringStoreTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec(
        "INSERT INTO relations (company_id, id, name) VALUES ('c1', 'r1', 'R'), ('c2', 'r1', 'R')");
  }
  // Each call makes a new repository over the same pool, so whatever one call leaves for the next
  // has gone through the database.
  SqliteRecurringRepository repo() { return SqliteRecurringRepository(pool()); }

  // Fills in only the company, id, relation, title and dates; the rest keeps its defaults. The
  // title is built from tmpl.id because the id parameter has been moved from by then.
  static RecurringTemplate tmpl(std::string id, std::string_view next_run) {
    RecurringTemplate tmpl;
    tmpl.company_id = "c1";
    tmpl.id = std::move(id);
    tmpl.relation_id = "r1";
    tmpl.title = "Template " + tmpl.id;
    tmpl.start_date = date("2025-01-01");
    tmpl.next_run = date(next_run);
    return tmpl;
  }
  std::vector<std::string> due_ids(std::string_view day) {
    std::vector<std::string> ids;
    for (const auto& found : ok(repo().due("c1", date(day)))) ids.push_back(found.id);
    return ids;
  }
};

// A template that is not found is a successful result holding nullopt, not an error.
TEST_F(RecurringStoreTest, EmptyCompanyHasNothing) {
  EXPECT_TRUE(ok(repo().list("c1")).empty());
  EXPECT_TRUE(ok(repo().due("c1", date("2025-03-01"))).empty());
  EXPECT_EQ(ok(repo().get("c1", "0001")), std::nullopt);
}

TEST_F(RecurringStoreTest, TemplatesRoundTripAndUpsertOverwrites) {
  RecurringTemplate full = tmpl("0001", "2025-02-01");
  full.frequency = Frequency::Quarterly;
  full.end_date = date("2025-12-31");
  full.auto_send = true;
  full.payment_term_days = 14;
  full.currency = "USD";
  full.prices_include_vat = true;
  // An empty reference must stay distinct from an absent one. The count below proves it, since
  // reference = '' does not match NULL in SQL.
  full.reference = "";
  full.notes = "n";
  InvoiceLine line;
  line.line_nr = 1;
  line.description = "Hosting";
  line.quantity = "1";
  line.unit_price = "9.95";
  full.lines = {line};
  EXPECT_EQ(ok(repo().upsert(full)), "0001");
  EXPECT_EQ(ok(repo().get("c1", "0001")), full);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recurring_templates WHERE reference = ''"), 1);

  RecurringTemplate bare = tmpl("0002", "2025-02-01");
  ASSERT_TRUE(repo().upsert(bare));
  EXPECT_EQ(ok(repo().get("c1", "0002")), bare);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recurring_templates WHERE id = '0002' AND end_date IS "
                  "NULL AND lines_json = '[]'"),
            1);

  // Backdating both rows shows whether the next upsert keeps created_at. A delete followed by an
  // insert would give 0001 a new time, and the count would drop to 1.
  exec("UPDATE recurring_templates SET created_at = '2000-01-01 00:00:00'");
  // This template has no lines, end date or notes, so reading it back equal shows that the upsert
  // also clears what the full version had stored.
  RecurringTemplate changed = tmpl("0001", "2026-01-01");
  changed.title = "Changed";
  ASSERT_TRUE(repo().upsert(changed));
  EXPECT_EQ(ok(repo().get("c1", "0001")), changed);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recurring_templates WHERE created_at = '2000-01-01 "
                  "00:00:00'"),
            2);

  RecurringTemplate elsewhere = tmpl("0001", "2025-02-01");
  elsewhere.company_id = "c2";
  ASSERT_TRUE(repo().upsert(elsewhere));
  EXPECT_EQ(ok(repo().get("c1", "0001")), changed);

  // Removing an unknown id succeeds as well. The list then holds one template, because the 0001
  // stored for c2 belongs to another company.
  ASSERT_TRUE(repo().remove("c1", "0002"));
  ASSERT_TRUE(repo().remove("c1", "missing"));
  EXPECT_EQ(ok(repo().list("c1")), std::vector<RecurringTemplate>{changed});
}

TEST_F(RecurringStoreTest, UpsertNeedsTheRelationInTheCompany) {
  RecurringTemplate orphan = tmpl("0001", "2025-02-01");
  orphan.relation_id = "nobody";
  // The refusal arrives as a Storage error whose text contains the message, hence the search for a
  // part of it rather than a comparison.
  auto stored = repo().upsert(orphan);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), core::DomainError::Kind::Storage);
  EXPECT_NE(stored.error().text().find("relation_id bestaat niet binnen deze company"),
            std::string::npos);
}

TEST_F(RecurringStoreTest, InsertNewNeverReplacesATemplate) {
  RecurringTemplate first = tmpl("0001", "2025-02-01");
  EXPECT_TRUE(ok(repo().insert_new(first)));
  RecurringTemplate again = tmpl("0001", "2026-02-01");
  again.title = "Other";
  // An id already in use is reported as false, not as an error, and the stored template stays as
  // it was. This is where insert_new differs from upsert.
  EXPECT_FALSE(ok(repo().insert_new(again)));
  EXPECT_EQ(ok(repo().get("c1", "0001")), first);
  // The same id in another company is another template.
  again.company_id = "c2";
  EXPECT_TRUE(ok(repo().insert_new(again)));
  // The relation rule holds here too.
  RecurringTemplate orphan = tmpl("0002", "2025-02-01");
  orphan.relation_id = "nobody";
  auto stored = repo().insert_new(orphan);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), core::DomainError::Kind::Storage);
  // The two rows are the first template and its namesake in c2; neither the repeated insert nor
  // the orphan added one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM recurring_templates"), 2);
}

TEST_F(RecurringStoreTest, ListIsOrderedByTitleInByteOrder) {
  for (auto [id, title] : {std::pair{"1", "beta"}, {"2", "Zeta"}, {"3", "alpha"}}) {
    RecurringTemplate added = tmpl(id, "2025-01-01");
    added.title = title;
    ASSERT_TRUE(repo().upsert(added));
  }
  std::vector<std::string> titles;
  for (const auto& found : ok(repo().list("c1"))) titles.push_back(found.title);
  // Upper case sorts before lower case in byte order, Z being 0x5A and a being 0x61, so Zeta comes
  // ahead of alpha.
  EXPECT_EQ(titles, (std::vector<std::string>{"Zeta", "alpha", "beta"}));
}

TEST_F(RecurringStoreTest, DueTemplatesOnADay) {
  struct Case {
    std::string id;
    std::string next_run;
    std::optional<std::string> end_date;
    bool active;
    bool due;
  };
  // Both limits are inclusive: a next run on the day itself is due, and so is a template whose end
  // date is that day. An end date one day earlier stops it, even though its next run has been
  // reached.
  const Case cases[] = {
      {"on-the-day", "2025-03-01", std::nullopt, true, true},
      {"earlier", "2025-02-15", std::nullopt, true, true},
      {"tomorrow", "2025-03-02", std::nullopt, true, false},
      {"ended-before", "2025-03-01", "2025-02-28", true, false},
      {"ends-that-day", "2025-03-01", "2025-03-01", true, true},
      {"inactive", "2025-01-01", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    RecurringTemplate added = tmpl(c.id, c.next_run);
    if (c.end_date) added.end_date = date(*c.end_date);
    added.active = c.active;
    ASSERT_TRUE(repo().upsert(added));
  }
  // Ordered by next run, earliest first.
  EXPECT_EQ(due_ids("2025-03-01")[0], "earlier");
  std::vector<std::string> due = due_ids("2025-03-01");
  // The other two share the next run 2025-03-01 and nothing here fixes their order, so everything
  // after the first is sorted before comparing.
  std::sort(due.begin() + 1, due.end());
  EXPECT_EQ(due, (std::vector<std::string>{"earlier", "ends-that-day", "on-the-day"}));

  // Only active = 1 is due, though 2 reads as active.
  exec("UPDATE recurring_templates SET active = 2 WHERE id = 'earlier'");
  EXPECT_TRUE(ok(repo().get("c1", "earlier"))->active);
  // On 2025-02-20 the next run of "earlier", 2025-02-15, has passed, so only the active value of 2
  // keeps it out.
  EXPECT_EQ(due_ids("2025-02-20"), std::vector<std::string>{});
}

TEST_F(RecurringStoreTest, SetNextRunChangesOnlyScheduleFields) {
  RecurringTemplate stored = tmpl("0001", "2025-01-31");
  ASSERT_TRUE(repo().upsert(stored));
  ASSERT_TRUE(repo().set_next_run("c1", "0001", date("2025-02-28"), false));
  stored.next_run = date("2025-02-28");
  stored.active = false;
  EXPECT_EQ(ok(repo().get("c1", "0001")), stored);
  // An unknown id succeeds without creating a row, as the count shows.
  ASSERT_TRUE(repo().set_next_run("c1", "missing", date("2025-02-28"), true));
  EXPECT_EQ(count("SELECT COUNT(*) FROM recurring_templates"), 1);
}

TEST_F(RecurringStoreTest, UnreadableStoredValuesReadForgivingly) {
  // Each column holds something the reader has to replace: an unknown frequency becomes Monthly,
  // the impossible date 2025-02-30 becomes today, and a line object with only line_nr makes the
  // whole list empty. The empty end date also reads as today, not as an absent end date.
  exec(
      "INSERT INTO recurring_templates (company_id, id, relation_id, title, frequency, "
      "start_date, end_date, next_run, lines_json) VALUES ('c1', 'x', 'r1', 'X', 'Weekly', "
      "'2025-02-30', '', '2025-03-01', '[{\"line_nr\":1}]')");
  const RecurringTemplate read = *ok(repo().get("c1", "x"));
  EXPECT_EQ(read.frequency, Frequency::Monthly);
  EXPECT_EQ(read.start_date, core::today_local());
  EXPECT_EQ(read.end_date, std::optional<Date>(core::today_local()));
  EXPECT_EQ(read.next_run, date("2025-03-01"));
  EXPECT_TRUE(read.lines.empty());

  exec("UPDATE recurring_templates SET frequency = '' WHERE id = 'x'");
  EXPECT_EQ(ok(repo().get("c1", "x"))->frequency, Frequency::Monthly);
}

// A row changed by other means so that a column no longer decodes is an
// error, never a template with a made-up value.
TEST_F(RecurringStoreTest, AnUndecodableRowIsAStorageError) {
  ASSERT_TRUE(repo().upsert(tmpl("0001", "2025-01-01")));
  exec("UPDATE recurring_templates SET payment_term_days = 'thirty' WHERE id = '0001'");
  const auto storage = core::DomainError::Kind::Storage;
  auto one = repo().get("c1", "0001");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind(), storage);
  // One undecodable row fails the whole list and the due query too; it is not skipped.
  auto all = repo().list("c1");
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), storage);
  auto due = repo().due("c1", date("2025-03-01"));
  ASSERT_FALSE(due);
  EXPECT_EQ(due.error().kind(), storage);
}

TEST_F(RecurringStoreTest, NextIdIsFourDigitsAtLeast) {
  EXPECT_EQ(ok(repo().next_id("c1")), "0001");
  EXPECT_EQ(ok(repo().next_id("c1")), "0002");
  // Four digits is a minimum width, not a limit: after 9999 the id grows to 10000. The update
  // finds a row because the draws above have already created the sequence.
  exec("UPDATE sequences SET current = 9999 WHERE company_id = 'c1' AND name = 'recurring'");
  EXPECT_EQ(ok(repo().next_id("c1")), "10000");
}

}  // namespace
}  // namespace brevano::storage
