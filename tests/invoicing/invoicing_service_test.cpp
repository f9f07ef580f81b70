/*
 * Tests creating, loading, listing and finalizing documents against repositories held in memory.
 * The first fake stores rows on insert and filters them by company; a second one derives from it
 * and adds stored updates, numbering counters and failures on demand. Documents go in through
 * create_document, and finalize_document then loads, validates, draws a number and stores, in that
 * order. The counts of draws and updates, together with the stored rows, show how far a call got
 * before it stopped.
 */
#include "invoicing/invoicing_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "invoicing/numbering.hpp"

namespace brevano::invoicing {
namespace {

// Keeps documents in memory, keyed by company and id, in insertion order
// (the list gives newest first).
class FakeInvoiceRepository : public InvoiceRepository {
 public:
  // Public so that tests can inspect what was stored, or alter a row behind the service's back.
  std::vector<Invoice> rows;
  std::optional<core::DomainError> fail_insert;

  core::Result<void> insert(const Invoice& invoice) override {
    // The failure comes before the row is added, so a refused insert leaves the store as it was.
    if (fail_insert) return core::fail(*fail_insert);
    rows.push_back(invoice);
    return {};
  }
  core::Result<std::optional<Invoice>> get(std::string_view company_id,
                                           std::string_view id) override {
    for (const Invoice& row : rows) {
      if (row.company_id == company_id && row.id == id) return row;
    }
    // A miss is a successful result holding an empty optional; the error side stays free for
    // storage failures.
    return std::optional<Invoice>{};
  }
  core::Result<std::vector<Invoice>> list(std::string_view company_id, std::optional<DocKind> kind,
                                          std::optional<InvoiceStatus> status) override {
    std::vector<Invoice> found;
    // Rows are appended on insert, so walking backwards gives the newest first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (it->company_id != company_id) continue;
      // An absent filter matches everything; kind and status narrow the result independently of
      // each other.
      if (kind && it->kind != *kind) continue;
      if (status && it->status != *status) continue;
      found.push_back(*it);
    }
    return found;
  }
  // Updates and removals report success without touching the rows, so a test that needs an update
  // to stick has to use NumberingRepository below.
  core::Result<void> update(const Invoice&) override { return {}; }
  core::Result<void> remove(std::string_view, std::string_view) override { return {}; }
  core::Result<std::string> next_document_number(std::string_view, DocKind, std::int32_t) override {
    return std::string("2025-0001");
  }
};

class InvoicingService : public ::testing::Test {
 protected:
  // Fills optional fields and an odd line_nr of 7 on purpose: comparing whole invoices later then
  // notices a field that was dropped or a line that was renumbered. The issue date in 2025 is what
  // the expected numbers further down start with.
  static Invoice draft(std::string company = "default", DocKind kind = DocKind::Invoice) {
    Invoice invoice;
    invoice.company_id = std::move(company);
    invoice.kind = kind;
    invoice.relation_id = "000001";
    invoice.issue_date = *core::Date::parse("2025-03-01");
    invoice.discount_pct = "5";
    invoice.oss_country = "DE";
    InvoiceLine line;
    line.line_nr = 7;
    line.description = "Work";
    line.quantity = "2";
    line.unit_price = "50.00";
    invoice.lines = {line};
    return invoice;
  }

  FakeInvoiceRepository repo;
};

TEST_F(InvoicingService, CreateStoresAnUnnumberedDraftWithANewId) {
  Invoice given = draft();
  given.id = "caller-id";
  given.number = "2024-0001";
  given.status = InvoiceStatus::Paid;
  // The draft carries an id, a number and a paid status that creation has to ignore, and this
  // snapshot proves the ignoring happens on a copy.
  const Invoice before = given;

  auto id = create_document(repo, given);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(id->size(), 32u);
  // The new id must be 32 lowercase hexadecimal digits, without dashes or capitals.
  EXPECT_TRUE(std::all_of(id->begin(), id->end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  })) << *id;
  EXPECT_NE(*id, "caller-id");
  EXPECT_EQ(given, before);  // the caller's draft is untouched

  ASSERT_EQ(repo.rows.size(), 1u);
  // Starting from the given draft and changing just id, number and status makes the comparison
  // cover the remaining fields as well.
  Invoice expected = before;
  expected.id = *id;
  expected.number.reset();
  expected.status = InvoiceStatus::Draft;
  EXPECT_EQ(repo.rows[0], expected);  // every other field as given, line_nr included

  // The same input twice must give two ids, so the id cannot be derived from the content.
  auto second = create_document(repo, given);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *id);
}

TEST_F(InvoicingService, CreateRefusesInvalidDraftsAndPassesStoreFailuresOn) {
  Invoice empty = draft();
  empty.lines.clear();
  auto refused = create_document(repo, empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core::DomainError::validation("error.invoice.no_lines"));
  // Validation has to run before the insert, so nothing reaches the store.
  EXPECT_TRUE(repo.rows.empty());

  repo.fail_insert = core::DomainError::storage("relation_id bestaat niet binnen deze company");
  auto failed = create_document(repo, draft());
  ASSERT_FALSE(failed);
  // The store's error comes back unchanged, neither wrapped nor turned into a validation error.
  EXPECT_EQ(failed.error(), *repo.fail_insert);
}

TEST_F(InvoicingService, LoadAndListStayWithinTheCompany) {
  auto mine = create_document(repo, draft("default"));
  auto quote = create_document(repo, draft("default", DocKind::Quote));
  auto other = create_document(repo, draft("adm-1234", DocKind::Quote));
  // The ids are dereferenced below, so the test stops here if one of the three creations failed.
  ASSERT_TRUE(mine && quote && other);

  auto loaded = load_document(repo, "default", *mine);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->lines.size(), 1u);
  // An id that exists under another company looks exactly like an unknown one: the call succeeds
  // with no document.
  auto foreign = load_document(repo, "default", *other);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(*foreign);

  auto quotes = list_documents(repo, "default", DocKind::Quote, std::nullopt);
  ASSERT_TRUE(quotes);
  ASSERT_EQ(quotes->size(), 1u);
  EXPECT_EQ((*quotes)[0].id, *quote);
  EXPECT_EQ((*quotes)[0].lines.size(), 1u);

  // Without a kind the invoice and the quote both match, while the third document stays out
  // because of its company.
  auto all = list_documents(repo, "default", std::nullopt, InvoiceStatus::Draft);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
}

// The fake above, with updates that store, numbers drawn from a counter per
// company and counter name as the store does, and failures on demand.
class NumberingRepository : public FakeInvoiceRepository {
 public:
  // Holds the last value handed out under each key; a missing key starts from zero.
  std::map<std::string, std::int64_t> counters;
  // Both counts include calls that then fail, because they go up before the failure is looked at.
  int draws = 0;
  int updates = 0;
  std::optional<core::DomainError> fail_get;
  std::optional<core::DomainError> fail_draw;
  std::optional<core::DomainError> fail_update;

  core::Result<std::optional<Invoice>> get(std::string_view company_id,
                                           std::string_view id) override {
    // Set by a test to make loading fail; otherwise the lookup of the base fake applies.
    if (fail_get) return core::fail(*fail_get);
    return FakeInvoiceRepository::get(company_id, id);
  }
  core::Result<void> update(const Invoice& invoice) override {
    ++updates;
    if (fail_update) return core::fail(*fail_update);
    // Replaces the whole row that matches on company and id. With no match nothing changes and the
    // call still succeeds.
    for (Invoice& row : rows) {
      if (row.company_id == invoice.company_id && row.id == invoice.id) row = invoice;
    }
    return {};
  }
  core::Result<std::string> next_document_number(std::string_view company_id, DocKind kind,
                                                 std::int32_t year) override {
    ++draws;
    // Returns before the counter moves, so a failed draw spends no value.
    if (fail_draw) return core::fail(*fail_draw);
    // The map creates a missing counter at 0 and the increment comes first, so the first draw
    // gives 1. The company in the key keeps the sequences of two companies apart.
    const auto value = ++counters[std::string(company_id) + "/" + number_counter(kind, year)];
    return document_number(kind, year, value);
  }
};

class Finalizing : public InvoicingService {
 protected:
  // Goes through create_document, so what tests finalize is a stored draft without a number. If
  // creation fails the test is marked as failed and goes on with an empty id.
  std::string stored(const Invoice& invoice) {
    auto id = create_document(numbering, invoice);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or("");
  }
  // Unwraps both the result and the optional unchecked: the id must exist under "default" and
  // fail_get must not be set.
  Invoice row(std::string_view id) { return **numbering.get("default", id); }

  NumberingRepository numbering;
};

TEST_F(Finalizing, RequireDocumentLoadsOrAnswersNotFound) {
  const auto id = stored(draft());
  auto found = require_document(numbering, "default", id);
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(*found, row(id));

  // The expected error names the id asked for, and a document of another company gets the same
  // error as a missing one.
  const auto missing = core::DomainError::not_found("Invoice", id);
  auto foreign = require_document(numbering, "adm-1234", id);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), missing);

  numbering.fail_get = core::DomainError::storage("disk I/O error");
  auto failed = require_document(numbering, "default", id);
  ASSERT_FALSE(failed);
  // A storage failure must not be reported as a missing document.
  EXPECT_EQ(failed.error(), *numbering.fail_get);
}

TEST_F(Finalizing, EachKindCountsOnItsOwnAndBecomesSent) {
  // Two numbers per kind, drawn from one repository: the quotes begin at 0001 although two
  // invoices were numbered before them, which they could not do on a shared counter.
  const struct {
    DocKind kind;
    const char* first;
    const char* second;
  } cases[] = {
      {DocKind::Invoice, "2025-0001", "2025-0002"},
      {DocKind::Quote, "OFF-2025-0001", "OFF-2025-0002"},
      {DocKind::Order, "ORD-2025-0001", "ORD-2025-0002"},
      {DocKind::CreditNote, "CN-2025-0001", "CN-2025-0002"},
  };
  for (const auto& c : cases) {
    for (const char* expected : {c.first, c.second}) {
      const auto id = stored(draft("default", c.kind));
      const Invoice before = row(id);
      auto number = finalize_document(numbering, "default", id);
      ASSERT_TRUE(number) << number.error().display();
      EXPECT_EQ(*number, expected);
      // Finalizing may change number and status and nothing else.
      Invoice after = before;
      after.number = expected;
      after.status = InvoiceStatus::Sent;
      EXPECT_EQ(row(id), after);  // lines, dates and the rest as loaded
    }
  }
  // Another company and another year count from 1.
  auto other = draft("adm-1234");
  // The last day of 2024 gives a 2024 number, so the year comes from the issue date.
  other.issue_date = *core::Date::parse("2024-12-31");
  const auto id = stored(other);
  auto number = finalize_document(numbering, "adm-1234", id);
  ASSERT_TRUE(number);
  EXPECT_EQ(*number, "2024-0001");
}

TEST_F(Finalizing, ANumberedDocumentKeepsItsNumberAndNothingIsWritten) {
  const auto id = stored(draft());
  auto first = finalize_document(numbering, "default", id);
  ASSERT_TRUE(first);
  // A later status stays, and a draft status with a number is not numbered again.
  for (const auto status : {InvoiceStatus::Paid, InvoiceStatus::Draft}) {
    // The status is set directly in the store; back() is the right row because this test stores a
    // single document.
    numbering.rows.back().status = status;
    // Taken before the second call, so that a repeated finalize can be shown to draw and write
    // nothing.
    const int draws = numbering.draws;
    const int updates = numbering.updates;
    auto again = finalize_document(numbering, "default", id);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(numbering.draws, draws);
    EXPECT_EQ(numbering.updates, updates);
    EXPECT_EQ(row(id).status, status);
  }
}

TEST_F(Finalizing, FailuresAndWhatTheyLeave) {
  // Unknown id: NotFound, nothing drawn.
  auto unknown = finalize_document(numbering, "default", "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), core::DomainError::not_found("Invoice", "nope"));

  // A document that fails validation draws nothing: the next one gets 0001.
  const auto invalid = stored(draft());
  // Blanked in the store after create_document had accepted the draft, so it is
  // finalize_document's own validation that refuses it.
  numbering.rows.back().relation_id = " ";
  auto refused = finalize_document(numbering, "default", invalid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core::DomainError::validation("error.invoice.no_relation"));
  EXPECT_EQ(numbering.draws, 0);
  EXPECT_FALSE(row(invalid).number);

  // A failed draw writes nothing.
  const auto id = stored(draft());
  numbering.fail_draw = core::DomainError::storage("database is locked");
  auto undrawn = finalize_document(numbering, "default", id);
  ASSERT_FALSE(undrawn);
  EXPECT_EQ(undrawn.error(), *numbering.fail_draw);
  EXPECT_EQ(numbering.updates, 0);
  // Cleared so that the next attempt gets past the draw and fails at the update instead.
  numbering.fail_draw.reset();

  // A failed store leaves the drawn value spent and the document unnumbered.
  numbering.fail_update = core::DomainError::storage("disk full");
  auto unstored = finalize_document(numbering, "default", id);
  ASSERT_FALSE(unstored);
  EXPECT_EQ(unstored.error(), *numbering.fail_update);
  // The update is the step that makes the number stick, so the stored row still is the draft it
  // was.
  EXPECT_FALSE(row(id).number);
  EXPECT_EQ(row(id).status, InvoiceStatus::Draft);
  numbering.fail_update.reset();

  auto number = finalize_document(numbering, "default", id);
  ASSERT_TRUE(number);
  // The failed draw took no value, the failed update spent 1, and this attempt therefore gets 2. A
  // gap in the sequence is accepted over handing out a number twice.
  EXPECT_EQ(*number, "2025-0002");
}

}  // namespace
}  // namespace brevano::invoicing
