/*
 * Runs the payment functions and the invoice status updates against the database that StoreTest
 * supplies, then checks the results and the rows left behind. The fixture first stores one
 * relation and three invoices, because a payment is refused when its invoice is not found in the
 * company. Tests record payments through pay() and read them back as a total for one invoice, as a
 * map over a company or as a list. Amounts go in as text and are turned into decimals only when
 * they are summed.
 */
#include "storage/payments.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using core::Decimal;

class PaymentsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec("INSERT INTO relations (company_id, id, name) VALUES ('acme', 'r', 'Klant')");
    for (const char* id : {"doc", "doc2", "unpaid"}) {
      // The id is bound as ?1, so one statement serves all three invoices. A failed insert ends
      // SetUp with a fatal failure, and the test body is then not run.
      auto made = pool().execute(
          "INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES ('acme', ?1, "
          "'r', '2025-01-01')",
          id);
      ASSERT_TRUE(made) << made.error().display();
    }
  }
  // A fatal ASSERT cannot be used in a function that returns a value, so a refused payment is
  // reported by EXPECT and the caller goes on with an empty id.
  std::string pay(std::string_view invoice, std::string_view amount, std::string_view paid_on,
                  std::optional<std::string_view> reference = std::nullopt) {
    auto id = record_payment(pool(), "acme", invoice, amount, paid_on, "bank", reference);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or("");
  }
  // The fallback of -1 differs from every total expected here, zero included, so a failed query
  // cannot pass as an invoice without payments.
  Decimal total(std::string_view invoice) {
    auto sum = payments_total(pool(), "acme", invoice);
    EXPECT_TRUE(sum) << sum.error().display();
    return sum.value_or(Decimal::from_int(-1));
  }
};

TEST_F(PaymentsTest, SumsReadAmountsLeniently) {
  pay("doc", " 25.00 ", "2025-02-01");
  pay("doc", "10.5", "2025-02-02");
  EXPECT_EQ(total("doc"), *Decimal::parse("35.5"));
  pay("doc2", "1.5E2", "2025-02-01");
  pay("doc2", "abc", "2025-02-01");
  pay("doc2", "0.25", "2025-02-01");
  EXPECT_EQ(total("doc2"), *Decimal::parse("150.25"));
  EXPECT_TRUE(total("unpaid").is_zero());

  // An invoice without payments has a total of zero but no entry in the map, so callers must
  // handle an absent key.
  auto map = paid_per_invoice(pool(), "acme");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("doc"), *Decimal::parse("35.5"));
  EXPECT_EQ(map->at("doc2"), *Decimal::parse("150.25"));
  EXPECT_FALSE(map->contains("unpaid"));
}

// The entry depends on a payment row being there, not on its amount being readable.
TEST_F(PaymentsTest, AllUnreadableAmountsStillGetAnEntry) {
  pay("doc", "n/a", "2025-02-01");
  auto map = paid_per_invoice(pool(), "acme");
  ASSERT_TRUE(map);
  ASSERT_TRUE(map->contains("doc"));
  EXPECT_TRUE(map->at("doc").is_zero());
}

TEST_F(PaymentsTest, ListsByDateThenRecordingTime) {
  const std::string first = pay("doc", "1", "2025-03-05", "bank-ref");
  const std::string second = pay("doc", "2", "2025-03-05");
  const std::string earlier = pay("doc", "3", "2025-03-01");
  // Every row first gets the same created_at and the second payment is then moved one second on,
  // so the order does not depend on how fast the test ran. The payment recorded last still comes
  // first in the list, since its paid_on is earlier.
  exec("UPDATE payments SET created_at = '2025-03-05 10:00:00'");
  auto later = pool().execute(
      "UPDATE payments SET created_at = '2025-03-05 10:00:01' WHERE id = ?1", second);
  ASSERT_TRUE(later);

  auto listed = list_payments(pool(), "acme", "doc");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<Payment>{{earlier, "3", "2025-03-01", "bank", std::nullopt},
                                           {first, "1", "2025-03-05", "bank", "bank-ref"},
                                           {second, "2", "2025-03-05", "bank", std::nullopt}}));
  for (const Payment& payment : *listed) {
    EXPECT_EQ(payment.id.size(), 32u);
    EXPECT_EQ(payment.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // The invoice id alone is not enough: under another company the list is empty, and that is not
  // an error.
  auto other = list_payments(pool(), "other", "doc");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

TEST_F(PaymentsTest, PaymentForUnknownDocumentIsRefused) {
  // The first pair names an invoice that does not exist; the second names one that exists, but
  // under acme.
  for (const auto& [company, invoice] : {std::pair{"acme", "ghost"}, {"other", "doc"}}) {
    auto refused = record_payment(pool(), company, invoice, "1", "2025-01-01", "manual", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "invoice_id bestaat niet binnen deze company");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 0);
}

TEST_F(PaymentsTest, SetInvoiceStatusWritesItsText) {
  ASSERT_TRUE(set_invoice_status(pool(), "acme", "doc", invoicing::InvoiceStatus::PartiallyPaid));
  // An update that matches no row still succeeds. The rows come back in the order doc, doc2,
  // unpaid, so only the first may have changed.
  ASSERT_TRUE(set_invoice_status(pool(), "acme", "ghost", invoicing::InvoiceStatus::Paid));
  ASSERT_TRUE(set_invoice_status(pool(), "other", "doc2", invoicing::InvoiceStatus::Paid));
  auto statuses = pool().fetch_all("SELECT status FROM invoices ORDER BY id",
                                   [](Row& row) { return row.text_at(0); });
  ASSERT_TRUE(statuses);
  EXPECT_EQ(*statuses, (std::vector<std::string>{"partially_paid", "draft", "draft"}));
}

TEST_F(PaymentsTest, AGuardedStatusChangeLeavesAMovedOnDocumentAlone) {
  using invoicing::InvoiceStatus;
  ASSERT_TRUE(set_invoice_status(pool(), "acme", "doc", InvoiceStatus::Sent));
  ASSERT_TRUE(set_invoice_status(pool(), "acme", "doc2", InvoiceStatus::Cancelled));
  struct Case {
    std::string id;
    bool changed;
    std::string status_after;
  };
  // The cases share the stored rows and must run in this order: the first moves doc from sent to
  // accepted, which is what makes the second one find nothing.
  const Case cases[] = {
      {"doc", true, "accepted"},
      // Already accepted: a second change from "sent" finds nothing to change.
      {"doc", false, "accepted"},
      // Cancelled since it was read: the cancellation stays.
      {"doc2", false, "cancelled"},
      {"ghost", false, ""},
  };
  for (const Case& c : cases) {
    auto changed =
        change_invoice_status(pool(), "acme", c.id, InvoiceStatus::Sent, InvoiceStatus::Accepted);
    ASSERT_TRUE(changed) << changed.error().display();
    EXPECT_EQ(*changed, c.changed) << c.id;
    auto status = pool().fetch_optional(
        "SELECT status FROM invoices WHERE company_id = 'acme' AND id = ?1",
        [](Row& row) { return row.text_at(0); }, c.id);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->value_or(""), c.status_after) << c.id;
  }
}

}  // namespace
}  // namespace brevano::storage
