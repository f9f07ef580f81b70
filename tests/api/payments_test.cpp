// Payments and mark-paid over HTTP against the real server and a fresh
// database: amounts, dates, methods, the company rule, the status refresh,
// documents whose totals do not compute, and concurrent bookings.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.hpp"
#include "core/clock.hpp"
#include "relations/relation.hpp"
#include "storage/relations.hpp"
#include "support/over_long_amounts.hpp"

namespace brevano::api {
namespace {

using testing::Answer;
using testing::ApiTest;
using testing::created_id;
using testing::error_body;
using testing::kLine;

// The server runs in single-user mode, so requests need no sign-in and audit rows carry no user.
// Helpers that write go over HTTP, while status_of() and payments() read the tables directly, so a
// test checks what was stored as well as what was answered.
class PaymentsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Both companies get the same relation number, because draft() names 000001 whichever company
    // it is called for.
    for (const char* company : {"default", "acme"}) add_relation(company, "000001");
    start(/*single_user=*/true);
  }

  // A draft of the company; its id.
  std::string draft(std::string_view company = "default", std::string_view line = kLine) {
    // The line is pasted in as raw JSON, so a caller can replace the default. With kLine the
    // invoice totals 121.00, the figure the sums in these tests start from.
    return created_id(post("/api/v1/invoices?company_id=" + std::string(company),
                           R"({"relation_id":"000001","issue_date":"2025-03-01","lines":[)" +
                               std::string(line) + "]}"));
  }
  // A finalised invoice of the company; its id.
  std::string invoice(std::string_view company = "default", std::string_view line = kLine) {
    const auto id = draft(company, line);
    // EXPECT and not ASSERT, since ASSERT needs a void function and this one returns the id.
    EXPECT_EQ(
        post("/api/v1/invoices/" + id + "/finalize?company_id=" + std::string(company), "").status,
        200);
    return id;
  }

  // The query is appended as it stands, so it must bring its own question mark. Without one the
  // request concerns the default company, unless the body names another.
  Answer pay(std::string_view id, std::string_view body, std::string_view query = "") {
    return post("/api/v1/invoices/" + std::string(id) + "/payments" + std::string(query), body);
  }
  // The amount is placed between JSON quotes without escaping, so it must not contain quotes or
  // backslashes.
  Answer pay_amount(std::string_view id, std::string_view amount) {
    return pay(id, R"({"amount":")" + std::string(amount) + R"("})");
  }
  Answer mark_paid(std::string_view id, std::string_view query = "") {
    return post("/api/v1/invoices/" + std::string(id) + "/mark-paid" + std::string(query), "");
  }

  std::string status_of(std::string_view id) {
    auto value = pool_->fetch_one(
        "SELECT status FROM invoices WHERE id = ?1",
        [](storage::Row& row) { return row.text_at(0); }, id);
    return value.value_or("<none>");
  }
  // The document's payment rows as "amount|paid_on|method|reference|company", in order.
  std::vector<std::string> payments(std::string_view id) {
    // In SQL, joining text with NULL gives NULL, so without COALESCE a payment without reference
    // would lose its whole row text. The rowid settles the order of payments that share a
    // created_at.
    auto rows = pool_->fetch_all(
        "SELECT amount || '|' || paid_on || '|' || method || '|' || COALESCE(reference, '<null>') "
        "|| '|' || company_id FROM payments WHERE invoice_id = ?1 ORDER BY created_at, rowid",
        [](storage::Row& row) { return row.text_at(0); }, id);
    // A failed query would otherwise look like an invoice without payments and let the emptiness
    // checks pass.
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<std::string>{});
  }

  // Payments without a date are expected to carry the local date, so the comparison value is taken
  // from the same kind of clock, once per test.
  const std::string today_ = core::today_local().to_string();
};

TEST_F(PaymentsTest, DetailShowsPaymentsWithExactSumsAndNoLedger) {
  const auto id = invoice();
  // The sums keep the decimals of their operands: 121.00 - 50 gives 71.00 while paid stays 50.
  // After 25.5 more, paid is 75.5 and open 45.50.
  EXPECT_EQ(pay(id, R"({"amount":"50","paid_on":"2025-03-02","reference":"bank 1"})").body,
            R"({"open":"71.00","paid":"50","status":"recorded"})");
  EXPECT_EQ(pay(id, R"({"amount":"25.5","paid_on":"2025-03-01"})").body,
            R"({"open":"45.50","paid":"75.5","status":"recorded"})");
  EXPECT_EQ(status_of(id), "partially_paid");

  const auto detail = get("/api/v1/invoices/" + id);
  ASSERT_EQ(detail.status, 200);
  // The payment of 1 March comes first in the list although it was recorded second.
  EXPECT_NE(detail.body.find(R"("open":"45.50","paid":"75.5","payments":[{"amount":"25.5",)"),
            std::string::npos)
      << detail.body;
  // By payment date, whatever the order of recording; a missing reference is null.
  EXPECT_NE(detail.body.find(R"("method":"manual","paid_on":"2025-03-01","reference":null},)"
                             R"({"amount":"50",)"),
            std::string::npos)
      << detail.body;
  EXPECT_NE(detail.body.find(R"("paid_on":"2025-03-02","reference":"bank 1"}])"),
            std::string::npos);
  EXPECT_EQ(detail.body.find("\"ledger\""), std::string::npos);
}

TEST_F(PaymentsTest, AmountIsStoredAsItsDecimalOrRefused) {
  struct Case {
    std::string amount;
    std::string stored;  // empty: refused
  };
  // Surrounding spaces go, exponents are written out and leading zeros dropped, but trailing zeros
  // stay: 12.50 is not shortened. A decimal comma, a currency suffix, zero and anything negative
  // are refused, including -0.00.
  const Case cases[] = {
      {" 12.50 ", "12.50"}, {"1e2", "100"}, {"050.5", "50.5"}, {"0.01", "0.01"},
      {"12,50", ""},        {"", ""},       {"abc", ""},       {"0", ""},
      {"-5", ""},           {"-0.00", ""},  {"12.50 EUR", ""},
  };
  for (const auto& c : cases) {
    // A new invoice per case keeps the stored rows apart, so each can be compared with exactly one
    // expected payment.
    const auto id = invoice();
    const auto answer = pay_amount(id, c.amount);
    if (c.stored.empty()) {
      EXPECT_EQ(answer.status, 400) << c.amount;
      EXPECT_EQ(answer.body, error_body("error.payment.invalid_amount")) << c.amount;
      EXPECT_TRUE(payments(id).empty()) << c.amount;
      EXPECT_EQ(status_of(id), "sent") << c.amount;
    } else {
      EXPECT_EQ(answer.status, 200) << c.amount;
      EXPECT_EQ(payments(id),
                std::vector<std::string>{c.stored + "|" + today_ + "|manual|<null>|default"})
          << c.amount;
    }
  }
  // A JSON number is no amount: refused before the handler.
  EXPECT_EQ(pay(invoice(), R"({"amount":12.5})").status, 422);
}

TEST_F(PaymentsTest, AmountsTheDecimalTypeCannotHoldAreRefused) {
  // One invoice serves all amounts because none may leave a row; the checks after the loops would
  // reveal any that did.
  const auto id = invoice();
  for (const std::string_view amount : brevano::testing::kOverLongAmounts) {
    const auto answer = pay_amount(id, amount);
    EXPECT_EQ(answer.status, 400) << amount;
    EXPECT_EQ(answer.body, error_body("error.payment.invalid_amount")) << amount;
  }
  // Nor any from the money bound on.
  for (const std::string_view amount :
       {brevano::testing::kMoneyBound, brevano::testing::kLargestAmount}) {
    EXPECT_EQ(pay_amount(id, amount).body, error_body("error.payment.invalid_amount")) << amount;
  }
  EXPECT_TRUE(payments(id).empty());
  EXPECT_EQ(status_of(id), "sent");
  // The largest permitted amount goes last, after the emptiness check, and shows that the refusals
  // above begin right after it. It far exceeds the invoice total, which is no ground for refusal.
  EXPECT_EQ(pay_amount(id, brevano::testing::kLargestMoney).status, 200);
}

TEST_F(PaymentsTest, OnlyAFinalDocumentOfTheCompanyTakesPayments) {
  const auto open_draft = draft();
  // The missing number is reported before the bad amount.
  EXPECT_EQ(pay_amount(open_draft, "abc").body, error_body("error.payment.not_finalized"));
  EXPECT_EQ(mark_paid(open_draft).body, error_body("error.payment.not_finalized"));
  // The amount is valid here, so the 404 comes from the id alone.
  const auto answer = pay_amount("no-such-id", "10");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, error_body("error.not_found"));
  EXPECT_EQ(mark_paid("no-such-id").status, 404);
  // Another company's document is none of this company's.
  const auto theirs = invoice("acme");
  // No company is given, so the request is for default, and the invoice of acme is reported as not
  // found.
  EXPECT_EQ(pay_amount(theirs, "10").status, 404);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'payment'"), 0);
}

TEST_F(PaymentsTest, DateMethodAndReferenceAreStoredAsGiven) {
  struct Case {
    std::string body;
    std::string stored;
  };
  // A non-blank date is kept with its spaces, while a blank or null one becomes today. For method
  // and reference, null and empty differ: a null method becomes manual and an empty one stays
  // empty; an empty reference is stored as empty text, not NULL.
  const Case cases[] = {
      {R"({"amount":"1","paid_on":" 2025-01-02 ","method":"iban","reference":"r 1"})",
       "1| 2025-01-02 |iban|r 1|default"},
      {R"({"amount":"1","paid_on":"   "})", "1|" + today_ + "|manual|<null>|default"},
      {R"({"amount":"1","paid_on":null,"method":""})", "1|" + today_ + "||<null>|default"},
      {R"({"amount":"1","method":null,"reference":""})", "1|" + today_ + "|manual||default"},
  };
  for (const auto& c : cases) {
    const auto id = invoice();
    EXPECT_EQ(pay(id, c.body).status, 200) << c.body;
    EXPECT_EQ(payments(id), std::vector<std::string>{c.stored}) << c.body;
  }
}

TEST_F(PaymentsTest, CompanyIsTheQuerysWhenPresentElseTheBodys) {
  const auto ours = invoice();
  const auto theirs = invoice("acme");
  // The company name in the body is trimmed before use: " acme " finds the invoice of acme.
  EXPECT_EQ(pay(theirs, R"({"company_id":" acme ","amount":"1"})").status, 200);
  EXPECT_EQ(pay(theirs, R"({"amount":"2"})", "?company_id=acme").status, 200);
  // A blank query key means "default", whatever the body names.
  EXPECT_EQ(pay(ours, R"({"company_id":"acme","amount":"3"})", "?company_id=%20").status, 200);
  // An empty query value still counts as present, so it selects default and the acme in the body
  // is ignored. The invoice is then not found.
  EXPECT_EQ(pay(theirs, R"({"company_id":"acme","amount":"3"})", "?company_id=").status, 404);
  EXPECT_EQ(payments(theirs).size(), 2u);
  EXPECT_EQ(payments(ours), std::vector<std::string>{"3|" + today_ + "|manual|<null>|default"});
  // The accepted payments of 1 and 2 make 3, so mark-paid books the remaining 118.00 to reach
  // 121.00.
  EXPECT_EQ(mark_paid(theirs, "?company_id=acme").body,
            R"({"open":"0.00","paid":"121.00","status":"paid"})");
}

TEST_F(PaymentsTest, StatusFollowsTheSumOfPayments) {
  const auto id = invoice();
  // 121.00 - 60 leaves 61.00. The recorded in the answer only reports the booking; the status of
  // the invoice is a separate value, read from the table.
  EXPECT_EQ(pay_amount(id, "60").body, R"({"open":"61.00","paid":"60","status":"recorded"})");
  EXPECT_EQ(status_of(id), "partially_paid");
  EXPECT_EQ(pay_amount(id, "61.00").body, R"({"open":"0.00","paid":"121.00","status":"recorded"})");
  EXPECT_EQ(status_of(id), "paid");
  // More than is open is accepted; the document stays paid.
  EXPECT_EQ(pay_amount(id, "0.01").body, R"({"open":"-0.01","paid":"121.01","status":"recorded"})");
  EXPECT_EQ(status_of(id), "paid");

  // No status is exempt: a cancelled document that is paid in full is paid.
  const auto cancelled = invoice();
  // The status is set directly in the table to get a cancelled invoice without relying on another
  // endpoint.
  exec("UPDATE invoices SET status = 'cancelled' WHERE id = '" + cancelled + "'");
  EXPECT_EQ(pay_amount(cancelled, "121").status, 200);
  EXPECT_EQ(status_of(cancelled), "paid");

  // A stored amount that does not read adds nothing.
  const auto odd = invoice();
  // The row is inserted with SQL because the endpoint would refuse such an amount.
  exec(
      "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on, method) VALUES "
      "('default', 'odd', '" +
      odd + "', 'veel', '2025-01-01', 'manual')");
  // Only the new 121 is counted, and the unreadable row does not block the booking or the change
  // to paid.
  EXPECT_EQ(pay_amount(odd, "121").body, R"({"open":"0.00","paid":"121","status":"recorded"})");
  EXPECT_EQ(status_of(odd), "paid");

  // Every payment leaves one audit row with its amount text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'payment' AND entity = "
                  "'invoice' AND entity_id = '" +
                  id + "' AND user_id IS NULL"),
            3);
  // The audit detail holds 61.00 with its zeros, the text that was sent, not the running sum.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE detail = '61.00'"), 1);
}

TEST_F(PaymentsTest, ZeroTotalNeverBecomesPaid) {
  const auto id = invoice(
      "default",
      R"({"line_nr":1,"description":"Gratis","quantity":"1","unit_price":"0","vat":"standard"})");
  // The answer says paid because nothing is outstanding, but no payment is booked and the stored
  // status remains sent.
  EXPECT_EQ(mark_paid(id).body, R"({"open":"0","paid":"0","status":"paid"})");
  EXPECT_TRUE(payments(id).empty());
  EXPECT_EQ(status_of(id), "sent");
  // Open becomes 0 - 5 = -5. Although the payments exceed the total, a zero total keeps the
  // invoice at partially_paid.
  EXPECT_EQ(pay_amount(id, "5").body, R"({"open":"-5","paid":"5","status":"recorded"})");
  EXPECT_EQ(status_of(id), "partially_paid");
}

TEST_F(PaymentsTest, MarkPaidBooksWhatIsOutstandingOnce) {
  const auto id = invoice();
  ASSERT_EQ(pay_amount(id, "21").status, 200);
  // 121.00 - 21 = 100.00 is what gets booked. The repeated call finds nothing open, gives the same
  // answer and adds no row.
  EXPECT_EQ(mark_paid(id).body, R"({"open":"0.00","paid":"121.00","status":"paid"})");
  EXPECT_EQ(mark_paid(id).body, R"({"open":"0.00","paid":"121.00","status":"paid"})");
  EXPECT_EQ(payments(id),
            (std::vector<std::string>{"21|" + today_ + "|manual|<null>|default",
                                      "100.00|" + today_ + "|manual|volledig voldaan|default"}));
  EXPECT_EQ(status_of(id), "paid");
  // Mark-paid writes no audit row of its own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'payment'"), 1);
}

TEST_F(PaymentsTest, ConcurrentMarkPaidBooksTheOutstandingAmountOnce) {
  const auto id = invoice();
  std::vector<std::thread> callers;
  // The vector has its full size before any thread starts, so the addresses handed out stay valid
  // and each thread writes only its own element.
  std::vector<Answer> answers(8);
  for (auto& answer : answers) {
    // The element's address is captured by value, so the thread does not depend on the loop
    // variable, which changes each round.
    callers.emplace_back([&, slot = &answer] { *slot = mark_paid(id); });
  }
  // The answers may be read only after every thread has been joined.
  for (auto& caller : callers) caller.join();
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.body, R"({"open":"0.00","paid":"121.00","status":"paid"})");
  }
  // One row must remain from eight calls. If reading the open amount and booking it could
  // interleave, two callers would both see 121.00 and both book it.
  EXPECT_EQ(payments(id),
            std::vector<std::string>{"121.00|" + today_ + "|manual|volledig voldaan|default"});
}

TEST_F(PaymentsTest, ConcurrentPaymentsLeaveTheStatusOfTheirFullSum) {
  const auto id = invoice();
  std::vector<std::thread> callers;
  // Eleven payments of 11 make exactly 121, so the invoice is paid only when every one of them is
  // counted.
  for (int i = 0; i < 11; ++i) {
    callers.emplace_back([&] { EXPECT_EQ(pay_amount(id, "11").status, 200); });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(payments(id).size(), 11u);
  // A status computed from a sum that missed a concurrent payment would leave partially_paid here,
  // even with all eleven rows stored.
  EXPECT_EQ(status_of(id), "paid");
}

TEST_F(PaymentsTest, DocumentWhoseTotalsDoNotComputeTakesNoPayment) {
  const auto id = invoice();
  // The quantity is spoiled after finalising, directly in the table, so the invoice has its number
  // and only the computation of its totals fails.
  exec("UPDATE invoice_lines SET quantity = 'veel' WHERE invoice_id = '" + id + "'");
  const auto answer = pay_amount(id, "10");
  EXPECT_EQ(answer.status, 400);
  // The amount of 10 is valid; the error names the bad quantity on the line, and mark-paid reports
  // the same one.
  EXPECT_EQ(answer.body, error_body("error.invoice.invalid_quantity"));
  EXPECT_EQ(mark_paid(id).body, error_body("error.invoice.invalid_quantity"));
  // The refusal must leave no trace: no payment row, no audit row and an unchanged status.
  EXPECT_TRUE(payments(id).empty());
  EXPECT_EQ(status_of(id), "sent");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'payment'"), 0);
}

}  // namespace
}  // namespace brevano::api
