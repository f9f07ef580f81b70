// The till over HTTP: lines reported once (a resend answered as one), lines
// refused for a closed day or when their day's close could not take them,
// the open batch, and the day close with its one invoice, its register
// relation and the lines it marks, also when closes run at the same time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "integration_fixture.hpp"
#include "support/over_long_amounts.hpp"

namespace brevano::api {
namespace {

using testing::Answer;
using testing::error_body;
using testing::IntegrationTest;

constexpr std::string_view kDay = "2025-05-01";

class PosTest : public IntegrationTest {
 protected:
  Answer ring(std::string_view register_id, std::string_view reference, std::string_view extra,
              std::string_view day = kDay) {
    return call("POST", "/api/v1/integration/pos/transactions",
                R"({"register":")" + std::string(register_id) + R"(","external_ref":")" +
                    std::string(reference) + R"(","business_day":")" + std::string(day) + "\"" +
                    std::string(extra) + "}");
  }
  Answer close(std::string_view register_id, std::string_view day = kDay,
               std::string_view extra = "") {
    return call("POST", "/api/v1/integration/pos/close",
                R"({"register":")" + std::string(register_id) + R"(","business_day":")" +
                    std::string(day) + "\"" + std::string(extra) + "}");
  }
  Answer batch(std::string_view query) {
    return call("GET", "/api/v1/integration/pos/batch?" + std::string(query));
  }
  // A line written straight to the store, as one taken before lines were
  // weighed when they arrive.
  void stored_line(std::string_view register_id, std::string_view reference,
                   std::string_view quantity, std::string_view price) {
    auto stored = pool_->execute(
        "INSERT INTO pos_transactions (company_id, id, register, business_day, external_ref, "
        "description, quantity, unit_price, vat, created_at) VALUES ('acme', ?1, ?2, ?3, ?1, "
        "'Fout', ?4, ?5, 'standard', '2025-05-01T12:00:00+00:00')",
        reference, register_id, kDay, quantity, price);
    ASSERT_TRUE(stored) << stored.error().display();
  }
};

TEST_F(PosTest, LinesAreTakenOncePerRegister) {
  const auto first =
      ring(" 1 ", " r-1 ", R"(,"description":"Koffie","quantity":"2","unit_price":"2.50")");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"accepted":true,"business_day":"2025-05-01","register":"1"})");
  // Resent, even with other amounts or on another day: ignored.
  const auto resent =
      ring("1", "r-1", R"(,"description":"Thee","unit_price":"9.00")", "2025-05-02");
  EXPECT_EQ(resent.body, R"({"accepted":false,"business_day":"2025-05-02","register":"1"})");
  // The same reference on another register is another line.
  EXPECT_EQ(text(ring("2", "r-1", R"(,"description":"Koffie")"), "register"), "2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE company_id = 'acme' AND "
                  "register = '1' AND external_ref = 'r-1' AND description = 'Koffie' AND "
                  "unit_price = '2.50' AND quantity = '2' AND vat = 'standard'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions"), 2);
}

TEST_F(PosTest, TheLineAsStored) {
  const std::string today = core::today_local().to_string();
  struct Case {
    std::string name, ref, extra, day, vat;
  };
  const std::vector<Case> cases = {
      {"no day, no vat", "a", "", today, "standard"},
      {"blank day and vat", "b", R"(,"business_day":"  ","vat":" ")", today, "standard"},
      {"null day", "c", R"(,"business_day":null)", today, "standard"},
      {"day with a space kept, vat as sent", "d",
       R"(,"business_day":" 2025-05-01","vat":"REDUCED")", " 2025-05-01", "REDUCED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call(
        "POST", "/api/v1/integration/pos/transactions",
        R"({"register":"1","external_ref":")" + c.ref + R"(","description":"x")" + c.extra + "}");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(text(answer, "business_day"), c.day);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE external_ref = '" + c.ref +
                    "' AND business_day = '" + c.day + "' AND vat = '" + c.vat +
                    "' AND quantity = '1' AND unit_price = '0'"),
              1);
  }
  // "REDUCED" counts as the standard rate: 1 line of 100 incl. VAT has a
  // gross of 100 whatever the rate, so look at the line the close makes.
  call(
      "POST", "/api/v1/integration/pos/transactions",
      R"({"register":"3","external_ref":"e","description":"x","unit_price":"10","vat":"REDUCED"})");
  const auto closed = call("POST", "/api/v1/integration/pos/close",
                           R"({"register":"3","prices_include_vat":false})");
  EXPECT_EQ(text(closed, "total"), "12.1");
}

TEST_F(PosTest, RefusedRequests) {
  struct Case {
    std::string name, method, path, body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"blank register first", "POST", "/api/v1/integration/pos/transactions",
       R"({"register":" ","external_ref":"","description":"x"})", 400,
       error_body("error.pos.register_required")},
      {"blank reference", "POST", "/api/v1/integration/pos/transactions",
       R"({"register":"1","external_ref":"  ","description":"x"})", 400,
       error_body("error.integration.external_ref_required")},
      {"amount as a number", "POST", "/api/v1/integration/pos/transactions",
       R"({"register":"1","external_ref":"a","description":"x","quantity":2})", 422,
       "Failed to deserialize the JSON body into the target type: quantity: invalid type: "
       "integer `2`, expected a string at line 1 column 65"},
      {"batch of a blank register", "GET", "/api/v1/integration/pos/batch?register=%20", "", 400,
       error_body("error.pos.register_required")},
      {"batch without register", "GET", "/api/v1/integration/pos/batch", "", 400,
       "Failed to deserialize query string: missing field `register`"},
      {"close of a blank register", "POST", "/api/v1/integration/pos/close", R"({"register":"  "})",
       400, error_body("error.pos.register_required")},
      {"close of nothing", "POST", "/api/v1/integration/pos/close", R"({"register":"9"})", 400,
       error_body("error.pos.nothing_to_close")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 0);
}

TEST_F(PosTest, TheOpenBatch) {
  EXPECT_EQ(batch("register=1&business_day=2025-05-01").body,
            R"({"business_day":"2025-05-01","closed":false,"open_count":0,"open_total":"0",)"
            R"("register":"1"})");
  ring("1", "a", R"(,"description":"Koffie","quantity":"2","unit_price":"2.50")");
  ring("1", "b", R"(,"description":"Taart","unit_price":"3.95","vat":"reduced")");
  ring("1", "c", R"(,"description":"Other day")", "2025-05-02");
  EXPECT_EQ(batch("register=%201%20&business_day=2025-05-01").body,
            R"({"business_day":"2025-05-01","closed":false,"open_count":2,"open_total":"8.95",)"
            R"("register":"1"})");
  // A line whose amount does not read (taken before lines were weighed
  // when they arrive): counted, the total zero.
  stored_line("1", "d", "veel", "1");
  EXPECT_EQ(batch("register=1&business_day=2025-05-01").body,
            R"({"business_day":"2025-05-01","closed":false,"open_count":3,"open_total":"0",)"
            R"("register":"1"})");
}

// Refused when rung up; one taken before lines were weighed when they
// arrive still keeps its day from closing, as it did.
TEST_F(PosTest, PricesTheDecimalTypeCannotHoldAreUnreadableAtTheClose) {
  int register_nr = 0;
  for (const std::string_view amount : brevano::testing::kOverLongAmounts) {
    const std::string register_id = std::to_string(++register_nr);
    ring(register_id, "a", R"(,"description":"Koffie","unit_price":"2.50")");
    const auto rung = ring(register_id, "b",
                           R"(,"description":"Fout","unit_price":")" + std::string(amount) + "\"");
    EXPECT_EQ(rung.body, error_body("error.invoice.invalid_price")) << amount;
    stored_line(register_id, "b", "1", amount);
    EXPECT_EQ(text(batch("register=" + register_id + "&business_day=2025-05-01"), "open_total"),
              "0")
        << amount;
    // The day still takes new lines, but none the close could not take
    // on its own.
    EXPECT_EQ(ring(register_id, "c", R"(,"description":"Thee","unit_price":"1.00")").status, 200);
    EXPECT_EQ(
        ring(register_id, "d", R"(,"description":"Thee","unit_price":"1000000000000000")").body,
        error_body("error.invoice.invalid_price"));
    const auto closed = close(register_id);
    EXPECT_EQ(closed.status, 400) << amount;
    EXPECT_EQ(closed.body, error_body("error.invoice.invalid_price")) << amount;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 0);
}

// A line is refused, and nothing stored, when the close could not read it,
// or when the day's open lines with it would reach the money bound (mixed
// readings: LinesAreWeighedUnderBothReadingsOfTheClose); the day then
// still closes.
TEST_F(PosTest, LinesTheCloseCouldNotTakeAreRefused) {
  ASSERT_EQ(ring("1", "a", R"(,"description":"Groot","unit_price":"600000000000000")").status, 200);
  struct Case {
    std::string name, extra, key;
  };
  const std::vector<Case> cases = {
      {"a quantity that is no number", R"(,"quantity":"abc")", "error.invoice.invalid_quantity"},
      {"a price the decimal type cannot hold", R"(,"unit_price":"1e400")",
       "error.invoice.invalid_price"},
      {"a price at the bound", R"(,"unit_price":"1000000000000000","vat":"zero")",
       "error.invoice.invalid_price"},
      {"the day's net at the bound", R"(,"unit_price":"400000000000000","vat":"zero")",
       "error.invoice.invalid_quantity"},
      // 940000000000000 with the VAT included; with it added, over.
      {"the day's gross with VAT added", R"(,"unit_price":"340000000000000")",
       "error.invoice.invalid_quantity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = ring("1", "b", R"(,"description":"Fout")" + c.extra);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, error_body(c.key));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions"), 1);
  // A resend is not counted twice, and a line that fits is taken.
  EXPECT_EQ(ring("1", "a", R"(,"description":"Groot","unit_price":"600000000000000")").body,
            R"({"accepted":false,"business_day":"2025-05-01","register":"1"})");
  EXPECT_EQ(ring("1", "c", R"(,"description":"Klein","unit_price":"100000000000000")").status, 200);
  const auto closed = close("1");
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(text(closed, "paid"), "700000000000000.00");
}

TEST_F(PosTest, ADayCloseMakesOneInvoiceOfTheOpenLines) {
  ring("1", "b", R"(,"description":"Koffie","quantity":"2","unit_price":"2.50")");
  ring("1", "a", R"(,"description":"Taart","unit_price":"3.95","vat":"reduced")");
  ring("1", "z", R"(,"description":"Volgende dag")", "2025-05-02");
  ring("2", "c", R"(,"description":"Andere kassa","unit_price":"1.00")");

  const auto closed = close("1");
  ASSERT_EQ(closed.status, 200) << closed.body;
  const auto id = text(closed, "id");
  // Numbered in the year of its business day.
  const std::string year = "2025";
  EXPECT_EQ(closed.body,
            R"({"external_ref":"pos-close-1-2025-05-01","id":")" + id +
                R"(","kind":"invoice","number":")" + year +
                R"(-0001","open":"0.00","paid":"8.95","status":"paid","total":"8.95"})");

  // Its lines are exactly the day's open lines of that register, in the
  // order they came; they are marked with it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = '" + id + "'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = '" + id +
                  "' AND ((line_nr = 1 AND description = 'Koffie' AND vat = 'standard') OR "
                  "(line_nr = 2 AND description = 'Taart' AND vat = 'reduced'))"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE invoice_id = '" + id + "'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE invoice_id IS NULL"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices i JOIN relations r ON r.company_id = "
                  "i.company_id AND r.id = i.relation_id WHERE i.id = '" +
                  id +
                  "' AND r.name = 'Kassa 1' AND r.segment = 'consument' AND r.country = 'NL' AND "
                  "i.issue_date = '2025-05-01' AND i.due_date = '2025-05-01' AND i.reference = "
                  "'Kassa 1 2025-05-01' AND i.prices_include_vat = 1"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE invoice_id = '" + id +
                  "' AND amount = '8.95' AND method = 'external' AND reference = "
                  "'pos-close-1-2025-05-01'"),
            1);

  // Closed again: the same answer, nothing new. A line stored after the
  // close (as one was before a closed day refused lines) stays open and is
  // not counted anywhere.
  stored_line("1", "late", "1", "5");
  EXPECT_EQ(close("1").body, closed.body);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);
  EXPECT_EQ(batch("register=1&business_day=2025-05-01").body,
            R"({"business_day":"2025-05-01","closed":true,"external_ref":"pos-close-1-2025-05-01",)"
            R"("id":")" +
                id + R"(","kind":"invoice","number":")" + year +
                R"(-0001","open":"0.00","paid":"8.95","register":"1","status":"paid",)"
                R"("total":"8.95"})");

  // The next day of the register reuses its relation; net prices add VAT.
  const auto next = close("1", "2025-05-02", R"(,"prices_include_vat":false)");
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(text(next, "total"), "0");
  EXPECT_EQ(text(next, "status"), "sent");
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE name = 'Kassa 1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 1);

  // A day that is no date still closes, dated today.
  ring("2", "d", R"(,"description":"Brood","unit_price":"10.00")", "Z-17");
  const auto z = close("2", "Z-17", R"(,"prices_include_vat":false)");
  EXPECT_EQ(text(z, "external_ref"), "pos-close-2-Z-17");
  EXPECT_EQ(text(z, "total"), "12.10");
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE reference = 'Kassa 2 Z-17' AND "
                  "issue_date = '" +
                  core::today_local().to_string() + "'"),
            1);
}

// A line for a register's day that is closed already is refused, storing
// nothing, so the till can book it on another day; the register's other
// days and other registers take lines as before.
TEST_F(PosTest, ALineForAClosedDayIsRefused) {
  ring("1", "a", R"(,"description":"Koffie","unit_price":"2.50")");
  const auto closed = close("1");
  ASSERT_EQ(closed.status, 200) << closed.body;

  const auto late = ring("1", "late", R"(,"description":"Te laat","unit_price":"5")");
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.body, error_body("error.pos.day_closed"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE external_ref = 'late'"), 0);
  EXPECT_EQ(close("1").body, closed.body);
  EXPECT_NE(batch("register=1&business_day=2025-05-01").body.find(R"("closed":true)"),
            std::string::npos);

  EXPECT_EQ(ring("1", "late", R"(,"description":"Te laat","unit_price":"5")", "2025-05-02").status,
            200);
  EXPECT_EQ(ring("2", "late", R"(,"description":"Te laat","unit_price":"5")").status, 200);
}

// A line whose register and reference are stored already is a resend and
// answers as one, whatever else it holds: neither its own amounts nor the
// day it names (however full, or closed) are weighed, and the first row
// stays as it was.
TEST_F(PosTest, AResendIsAnsweredAsOneWhateverItHolds) {
  ASSERT_EQ(ring("1", "a", R"(,"description":"Koffie","unit_price":"2.50")").status, 200);
  ASSERT_EQ(
      ring("1", "big", R"(,"description":"Groot","unit_price":"900000000000000","vat":"zero")",
           "2025-05-02")
          .status,
      200);
  ring("1", "c", R"(,"description":"x")", "2025-05-03");
  ASSERT_EQ(close("1", "2025-05-03").status, 200);
  struct Case {
    std::string name, extra, day;
  };
  const std::vector<Case> cases = {
      {"a quantity that is no number", R"(,"quantity":"abc")", std::string(kDay)},
      {"a price at the bound", R"(,"unit_price":"1000000000000000")", std::string(kDay)},
      {"a day it would take over the bound", R"(,"unit_price":"200000000000000","vat":"zero")",
       "2025-05-02"},
      {"a closed day", "", "2025-05-03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = ring(" 1 ", " a ", R"(,"description":"Thee")" + c.extra, c.day);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
              R"({"accepted":false,"business_day":")" + c.day + R"(","register":"1"})");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE external_ref = 'a' AND "
                  "business_day = '2025-05-01' AND description = 'Koffie' AND quantity = '1' AND "
                  "unit_price = '2.50'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions"), 3);
}

// The close reads prices with VAT included (its default) or with VAT
// added, and with mixed signs and rates either reading can be the larger:
// a line is refused when the day's open lines with it would break the
// bound under either, so the day closes whichever reading its close uses.
TEST_F(PosTest, LinesAreWeighedUnderBothReadingsOfTheClose) {
  struct Line {
    std::string price, vat;
  };
  struct Case {
    std::string name;
    std::vector<Line> taken;
    Line refused;
    std::string close_extra;
  };
  const std::vector<Case> cases = {
      // With VAT included the net is about 1.077 * 10^15; added, 9.9 * 10^14.
      {"three rates, closed with VAT included",
       {{"-500000000000000", "standard"}, {"745000000000000", "zero"}},
       {"745000000000000", "exempt"},
       ""},
      {"reverse charge, closed with VAT added",
       {{"-800000000000000", "standard"}, {"999000000000000", "reverse"}},
       {"700000000000000", "exempt"},
       R"(,"prices_include_vat":false)"},
  };
  int register_nr = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string register_id = std::to_string(++register_nr);
    const auto rung = [&](std::string_view reference, const Line& line) {
      return ring(
          register_id, reference,
          R"(,"description":"x","unit_price":")" + line.price + R"(","vat":")" + line.vat + R"(")");
    };
    int ref = 0;
    for (const auto& line : c.taken) {
      const auto taken = rung(std::to_string(++ref), line);
      ASSERT_EQ(taken.status, 200) << taken.body;
    }
    const auto refused = rung("over", c.refused);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, error_body("error.invoice.invalid_quantity"));
    const auto closed = close(register_id, kDay, c.close_extra);
    EXPECT_EQ(closed.status, 200) << closed.body;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE external_ref = 'over'"), 0);
}

TEST_F(PosTest, SimultaneousClosesMakeOneInvoiceAndOneRelation) {
  for (const auto* day : {"2025-05-01", "2025-05-02", "2025-05-03", "2025-05-04"}) {
    for (int n = 0; n < 3; ++n) {
      ring("7", std::string(day) + "-" + std::to_string(n),
           R"(,"description":"x","unit_price":"1.00")", day);
    }
  }
  // Two closes of each of four days of one register at once.
  std::vector<std::pair<std::string, Answer>> closes;
  for (const auto* day : {"2025-05-01", "2025-05-02", "2025-05-03", "2025-05-04"}) {
    closes.emplace_back(day, Answer{});
    closes.emplace_back(day, Answer{});
  }
  std::vector<std::thread> closers;
  for (auto& [day, answer] : closes) {
    closers.emplace_back([&, d = day] { answer = close("7", d); });
  }
  for (auto& closer : closers) closer.join();
  for (std::size_t i = 0; i < closes.size(); i += 2) {
    EXPECT_EQ(closes[i].second.status, 200) << closes[i].second.body;
    EXPECT_EQ(closes[i].second.body, closes[i + 1].second.body);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE name = 'Kassa 7'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE invoice_id IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_lines"), 12);
}

TEST_F(PosTest, ADeletedClosingInvoiceIsNotFound) {
  ring("1", "a", R"(,"description":"x","unit_price":"1")");
  const auto id = text(close("1"), "id");
  exec("DELETE FROM invoices WHERE id = '" + id + "'");
  EXPECT_EQ(close("1").body, error_body("error.not_found"));
  EXPECT_EQ(batch("register=1&business_day=2025-05-01").status, 404);
}

}  // namespace
}  // namespace brevano::api
