#include "invoicing/invoicing_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

namespace brevano::invoicing {
namespace {

// Keeps documents in memory, keyed by company and id, in insertion order
// (the list gives newest first).
class FakeInvoiceRepository : public InvoiceRepository {
 public:
  std::vector<Invoice> rows;
  std::optional<core::DomainError> fail_insert;

  core::Result<void> insert(const Invoice& invoice) override {
    if (fail_insert) return core::fail(*fail_insert);
    rows.push_back(invoice);
    return {};
  }
  core::Result<std::optional<Invoice>> get(std::string_view company_id,
                                           std::string_view id) override {
    for (const Invoice& row : rows) {
      if (row.company_id == company_id && row.id == id) return row;
    }
    return std::optional<Invoice>{};
  }
  core::Result<std::vector<Invoice>> list(std::string_view company_id, std::optional<DocKind> kind,
                                          std::optional<InvoiceStatus> status) override {
    std::vector<Invoice> found;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (it->company_id != company_id) continue;
      if (kind && it->kind != *kind) continue;
      if (status && it->status != *status) continue;
      found.push_back(*it);
    }
    return found;
  }
  core::Result<void> update(const Invoice&) override { return {}; }
  core::Result<void> remove(std::string_view, std::string_view) override { return {}; }
  core::Result<std::string> next_document_number(std::string_view, DocKind, std::int32_t) override {
    return std::string("2025-0001");
  }
};

class InvoicingService : public ::testing::Test {
 protected:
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
  const Invoice before = given;

  auto id = create_document(repo, given);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(id->size(), 32u);
  EXPECT_TRUE(std::all_of(id->begin(), id->end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  })) << *id;
  EXPECT_NE(*id, "caller-id");
  EXPECT_EQ(given, before);  // the caller's draft is untouched

  ASSERT_EQ(repo.rows.size(), 1u);
  Invoice expected = before;
  expected.id = *id;
  expected.number.reset();
  expected.status = InvoiceStatus::Draft;
  EXPECT_EQ(repo.rows[0], expected);  // every other field as given, line_nr included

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
  EXPECT_TRUE(repo.rows.empty());

  repo.fail_insert = core::DomainError::storage("relation_id bestaat niet binnen deze company");
  auto failed = create_document(repo, draft());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), *repo.fail_insert);
}

TEST_F(InvoicingService, LoadAndListStayWithinTheCompany) {
  auto mine = create_document(repo, draft("default"));
  auto quote = create_document(repo, draft("default", DocKind::Quote));
  auto other = create_document(repo, draft("adm-1234", DocKind::Quote));
  ASSERT_TRUE(mine && quote && other);

  auto loaded = load_document(repo, "default", *mine);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->lines.size(), 1u);
  auto foreign = load_document(repo, "default", *other);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(*foreign);

  auto quotes = list_documents(repo, "default", DocKind::Quote, std::nullopt);
  ASSERT_TRUE(quotes);
  ASSERT_EQ(quotes->size(), 1u);
  EXPECT_EQ((*quotes)[0].id, *quote);
  EXPECT_EQ((*quotes)[0].lines.size(), 1u);

  auto all = list_documents(repo, "default", std::nullopt, InvoiceStatus::Draft);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
}

}  // namespace
}  // namespace brevano::invoicing
