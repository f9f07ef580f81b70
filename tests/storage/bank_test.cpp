/*
 * Follows bank lines from import to settlement: statements and their lines are stored, listed by
 * status, then claimed for an invoice, released or ignored. Most tests start with import(),
 * because a line is refused unless its statement exists in the same company. Results are read back
 * with get_bank_entry or listed_ids, so each test checks the stored state as well as the returned
 * value.
 */
#include "storage/bank.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "store_result.hpp"

namespace brevano::storage {
namespace {

using testing::ok;

class BankStoreTest : public testing::StoreTest {
 protected:
  // Gives a line with the optional fields absent. The statement id is a preset that import()
  // overwrites; it matters only when the line is inserted directly.
  static NewBankEntry entry(std::string id, std::string bank_ref, std::string booked_on) {
    NewBankEntry entry;
    entry.id = std::move(id);
    entry.statement_id = "s1";
    entry.bank_ref = std::move(bank_ref);
    entry.booked_on = std::move(booked_on);
    entry.amount = "121.00";
    entry.currency = "EUR";
    entry.description = "payment";
    return entry;
  }
  // One import of a statement file: its statement row and every line.
  std::vector<std::int64_t> import(std::string_view statement_id,
                                   const std::vector<NewBankEntry>& lines) {
    EXPECT_TRUE(insert_bank_statement(pool(), "c1", statement_id, "NL91ABNA0417164300", "a.sta"));
    std::vector<std::int64_t> inserted;
    // Each line is copied, so setting its statement id leaves the caller's vector unchanged and
    // the same lines can be imported again.
    for (NewBankEntry line : lines) {
      line.statement_id = std::string(statement_id);
      // Holds the number of rows added per line: 1 for a new line, 0 for one already known. A
      // duplicate is thus a normal result, not an error.
      inserted.push_back(ok(insert_bank_entry(pool(), "c1", line)));
    }
    return inserted;
  }
  // An empty status means no filter. The ids keep the order of the list, so tests can compare it
  // directly.
  std::vector<std::string> listed_ids(std::string_view status) {
    std::vector<std::string> ids;
    for (const BankEntry& found : ok(list_bank_entries(pool(), "c1", status))) {
      ids.push_back(found.id);
    }
    return ids;
  }
};

TEST_F(BankStoreTest, ReimportingAStatementAddsNoLines) {
  const std::vector<NewBankEntry> lines = {entry("e1", "ref1", "2025-01-02"),
                                           entry("e2", "ref2", "2025-01-03")};
  EXPECT_EQ(import("s1", lines), (std::vector<std::int64_t>{1, 1}));
  EXPECT_EQ(import("s2", lines), (std::vector<std::int64_t>{0, 0}));
  // A new id with a known bank reference, and a known id with a new one.
  EXPECT_EQ(import("s3", {entry("e3", "ref1", "2025-01-04"), entry("e1", "ref9", "2025-01-04")}),
            (std::vector<std::int64_t>{0, 0}));
  // Every import leaves its statement row, even s2 and s3, which added no lines.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bank_statements WHERE company_id = 'c1'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bank_entries WHERE company_id = 'c1'"), 2);
  // The line stays with the statement that first brought it; importing it again under s2 or s3
  // doesn't move it.
  EXPECT_EQ(ok(get_bank_entry(pool(), "c1", "e1"))->statement_id, "s1");
}

TEST_F(BankStoreTest, ALineNeedsItsStatementInTheCompany) {
  // No import() ran, so c1 has no statement "s1". Unlike a duplicate line, this is an error and
  // not a count of 0.
  auto refused = insert_bank_entry(pool(), "c1", entry("e1", "ref1", "2025-01-02"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("statement_id bestaat niet binnen deze company"),
            std::string::npos);
}

TEST_F(BankStoreTest, LinesReadBackWithAbsentOptionals) {
  NewBankEntry full = entry("e1", "ref1", "2025-01-02");
  full.counterparty_name = "Klant BV";
  full.counterparty_iban = "NL02RABO0123456789";
  full.structured_ref = "1234567890123456";
  import("s1", {full, entry("e2", "ref2", "2025-01-02")});

  // The last two values were not set on the input: a stored line starts as "unmatched" without an
  // invoice.
  const BankEntry expected_full{"e1",
                                "s1",
                                "2025-01-02",
                                "121.00",
                                "EUR",
                                "Klant BV",
                                "NL02RABO0123456789",
                                "payment",
                                "1234567890123456",
                                "unmatched",
                                std::nullopt};
  EXPECT_EQ(ok(get_bank_entry(pool(), "c1", "e1")), expected_full);
  const BankEntry bare = *ok(get_bank_entry(pool(), "c1", "e2"));
  EXPECT_EQ(bare.counterparty_name, std::nullopt);
  EXPECT_EQ(bare.counterparty_iban, std::nullopt);
  EXPECT_EQ(bare.structured_ref, std::nullopt);
  EXPECT_EQ(bare.matched_invoice_id, std::nullopt);
  // A line of another company reads as absent, not as an error.
  EXPECT_EQ(ok(get_bank_entry(pool(), "c2", "e1")), std::nullopt);
}

TEST_F(BankStoreTest, StatusFilterOrderAndSettling) {
  import("s1", {entry("old", "r1", "2025-01-01"), entry("new", "r2", "2025-02-01"),
                entry("mid", "r3", "2025-01-15")});
  // Latest booking date first: 1 February, 15 January, 1 January. The lines went in as old, new,
  // mid, so insertion order can't give this result.
  EXPECT_EQ(listed_ids(""), (std::vector<std::string>{"new", "mid", "old"}));

  ASSERT_TRUE(set_bank_entry_status(pool(), "c1", "mid", "booked", "inv1"));
  EXPECT_EQ(ok(get_bank_entry(pool(), "c1", "mid"))->matched_invoice_id, "inv1");
  EXPECT_EQ(listed_ids("booked"), std::vector<std::string>{"mid"});
  EXPECT_EQ(listed_ids("unmatched"), (std::vector<std::string>{"new", "old"}));

  // Ignoring a booked line clears its match.
  ASSERT_TRUE(set_bank_entry_status(pool(), "c1", "mid", "ignored", std::nullopt));
  const BankEntry ignored = *ok(get_bank_entry(pool(), "c1", "mid"));
  EXPECT_EQ(ignored.status, "ignored");
  EXPECT_EQ(ignored.matched_invoice_id, std::nullopt);
  // An unknown id is no failure here, so success doesn't prove that a line changed. Callers that
  // need to know must use claim_bank_entry or ignore_bank_entry, which report it.
  EXPECT_TRUE(set_bank_entry_status(pool(), "c1", "missing", "booked", "inv1"));
  EXPECT_TRUE(ok(list_bank_entries(pool(), "c2", "")).empty());
}

TEST_F(BankStoreTest, ClaimBooksOnceAndReleasePutsBack) {
  import("s1", {entry("e1", "r1", "2025-01-01")});
  // Starts from "ignored" to show that a claim doesn't need an unmatched line.
  ASSERT_TRUE(set_bank_entry_status(pool(), "c1", "e1", "ignored", std::nullopt));
  EXPECT_TRUE(ok(claim_bank_entry(pool(), "c1", "e1", "inv1")));
  // Losing a claim gives false, not an error, and leaves the first invoice in place. An unknown
  // line and another company's line give the same false.
  EXPECT_FALSE(ok(claim_bank_entry(pool(), "c1", "e1", "inv2")));
  EXPECT_FALSE(ok(claim_bank_entry(pool(), "c1", "missing", "inv1")));
  EXPECT_FALSE(ok(claim_bank_entry(pool(), "c2", "e1", "inv1")));
  EXPECT_EQ(ok(get_bank_entry(pool(), "c1", "e1"))->matched_invoice_id, "inv1");

  // Only the claim of that document is put back.
  ASSERT_TRUE(release_bank_entry(pool(), "c1", "e1", "inv2", "unmatched", std::nullopt));
  // The release named inv2 while inv1 holds the line. The call succeeded but changed nothing, so a
  // late release can't undo another document's booking.
  EXPECT_EQ(ok(get_bank_entry(pool(), "c1", "e1"))->status, "booked");
  // The caller passes the status to go back to, here the "ignored" from before the claim.
  ASSERT_TRUE(release_bank_entry(pool(), "c1", "e1", "inv1", "ignored", std::nullopt));
  const BankEntry released = *ok(get_bank_entry(pool(), "c1", "e1"));
  EXPECT_EQ(released.status, "ignored");
  EXPECT_EQ(released.matched_invoice_id, std::nullopt);
  EXPECT_TRUE(ok(claim_bank_entry(pool(), "c1", "e1", "inv2")));
}

TEST_F(BankStoreTest, IgnoringLeavesABookedLineAsItIs) {
  import("s1", {entry("e1", "r1", "2025-01-01"), entry("e2", "r2", "2025-01-02")});
  ASSERT_TRUE(ok(claim_bank_entry(pool(), "c1", "e1", "inv1")));
  // Unlike set_bank_entry_status, which overwrites a booked line, this call leaves it alone and
  // reports Booked.
  EXPECT_EQ(ok(ignore_bank_entry(pool(), "c1", "e1")), IgnoreOutcome::Booked);
  const BankEntry booked = *ok(get_bank_entry(pool(), "c1", "e1"));
  EXPECT_EQ(booked.status, "booked");
  EXPECT_EQ(booked.matched_invoice_id, "inv1");

  // Unmatched and ignored lines are ignored; an ignored one can be booked.
  EXPECT_EQ(ok(ignore_bank_entry(pool(), "c1", "e2")), IgnoreOutcome::Ignored);
  // Repeating the call gives the same outcome, so a caller may retry it.
  EXPECT_EQ(ok(ignore_bank_entry(pool(), "c1", "e2")), IgnoreOutcome::Ignored);
  EXPECT_EQ(ok(get_bank_entry(pool(), "c1", "e2"))->status, "ignored");
  EXPECT_TRUE(ok(claim_bank_entry(pool(), "c1", "e2", "inv2")));

  EXPECT_EQ(ok(ignore_bank_entry(pool(), "c1", "missing")), IgnoreOutcome::Missing);
  // The line exists and is booked, but only for c1; c2 is told Missing, not Booked.
  EXPECT_EQ(ok(ignore_bank_entry(pool(), "c2", "e1")), IgnoreOutcome::Missing);
}

}  // namespace
}  // namespace brevano::storage
