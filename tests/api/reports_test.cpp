// The five reports over a seeded company: what counts, the sign of credit
// notes, the period compared as text, and the exact answers.
#include <gtest/gtest.h>

#include "report_fixture.hpp"

namespace brevano::api::testing {
namespace {

using invoicing::DocKind;
using invoicing::InvoiceStatus;
using invoicing::VatTreatment;

// Each test seeds its documents first and then calls open_on, which fixes today's date, starts the
// server and signs in the clerk. An alias of the shared fixture is enough, as these tests need no
// set-up of their own.
class ReportsTest : public ReportTest {};

TEST_F(ReportsTest, VatReportCountsBookedDocumentsWithCreditNotesNegative) {
  customer("000001", "Klant BV");
  seed({.id = "inv1", .number = "2024-0001", .issue = "2024-02-10"});
  seed({.id = "inv2",
        .number = "2024-0002",
        .issue = "2024-03-05",
        .lines = {item("2", "50.00", VatTreatment::Reduced), item("1", "10.01"),
                  text_line(VatTreatment::Zero)}});
  // A credit note is seeded with positive amounts. The minus sign is applied by the report.
  seed({.id = "cn1",
        .kind = DocKind::CreditNote,
        .number = "CN-2024-0001",
        .issue = "2024-02-20",
        .lines = {item("1", "40.00")}});
  // Cancelled but numbered, so it still counts. It is the one document with an exempt line, so
  // that row proves it.
  seed({.id = "cancelled",
        .number = "2024-0003",
        .issue = "2024-01-05",
        .lines = {item("1", "10.00", VatTreatment::Exempt)},
        .status = InvoiceStatus::Cancelled});
  // Never counted, whatever their lines hold.
  seed({.id = "draft", .lines = {item("1", "999.00")}, .status = InvoiceStatus::Draft});
  seed({.id = "quote", .kind = DocKind::Quote, .number = "OFF-2024-0001"});
  seed({.id = "order", .kind = DocKind::Order, .number = "ORD-2024-0001"});
  // Its quantity is unreadable and would turn the report into an error if it were totalled. The
  // 200 answers below show that uncounted documents are dropped before their lines are read.
  seed({.id = "broken-draft", .lines = {item("veel", "1")}, .status = InvoiceStatus::Draft});
  open_on("2024-05-15");

  // Standard net is 100.00 + 10.01 - 40.00 = 70.01, and its VAT is 21.00 + 2.10 - 8.40 = 14.70.
  // The text line adds no amount but does bring its treatment into the list, with a plain "0".
  // Rows are in order of treatment name.
  const std::string all = R"({"rows":[{"net":"10.00","treatment":"exempt","vat":"0"},)"
                          R"({"net":"100.00","treatment":"reduced","vat":"9.00"},)"
                          R"({"net":"70.01","treatment":"standard","vat":"14.70"},)"
                          R"({"net":"0","treatment":"zero","vat":"0"}]})";
  // Both bounds are inclusive, as the one-day period shows. Up to "2024-03", the January and
  // February documents remain: 100.00 - 40.00 = 60.00. "31-12-2024" is not refused as a date; as
  // text it sorts after every "2024-..." date, so nothing is left.
  const std::pair<std::string, std::string> cases[] = {
      {"", all},
      // An empty `from` sets no lower bound; an empty `to` covers nothing.
      {"?from=", all},
      {"?to=", R"({"rows":[]})"},
      // Compared as text: "2024-03-05" sorts after "2024-03".
      {"?to=2024-03", R"({"rows":[{"net":"10.00","treatment":"exempt","vat":"0"},)"
                      R"({"net":"60.00","treatment":"standard","vat":"12.60"}]})"},
      {"?from=2024-03", R"({"rows":[{"net":"100.00","treatment":"reduced","vat":"9.00"},)"
                        R"({"net":"10.01","treatment":"standard","vat":"2.10"},)"
                        R"({"net":"0","treatment":"zero","vat":"0"}]})"},
      {"?from=2024-02-01&to=2024-02-29",
       R"({"rows":[{"net":"60.00","treatment":"standard","vat":"12.60"}]})"},
      {"?from=2024-02-10&to=2024-02-10",
       R"({"rows":[{"net":"100.00","treatment":"standard","vat":"21.00"}]})"},
      {"?from=2024-12-31&to=2024-01-01", R"({"rows":[]})"},
      {"?company_id=%20default%20&from=31-12-2024", R"({"rows":[]})"},
      {"?company_id=%20default%20", all},
      {"?company_id=nobody", R"({"rows":[]})"},
  };
  for (const auto& [query, body] : cases) {
    const auto answer = report("/api/v1/reports/vat" + query);
    EXPECT_EQ(answer.status, 200) << query;
    EXPECT_EQ(answer.content_type, "application/json") << query;
    EXPECT_EQ(answer.body, body) << query;
  }
}

TEST_F(ReportsTest, CreditNotesAloneAndInFullGiveSignedAndUnsignedSums) {
  // The same relation id is made in both companies, so each has its own customer and neither's
  // documents may appear in the other's sums.
  for (const char* company : {"solo", "even"}) customer("000001", "Klant", "NL", {}, company);
  seed({.id = "cn", .kind = DocKind::CreditNote, .number = "CN-1"}, "solo");
  seed({.id = "inv", .number = "1"}, "even");
  seed({.id = "cn", .kind = DocKind::CreditNote, .number = "CN-1"}, "even");
  open_on("2024-05-15");
  EXPECT_EQ(report("/api/v1/reports/vat?company_id=solo").body,
            R"({"rows":[{"net":"-100.00","treatment":"standard","vat":"-21.00"}]})");
  // A sum that comes to zero is written without a sign.
  EXPECT_EQ(report("/api/v1/reports/vat?company_id=even").body,
            R"({"rows":[{"net":"0.00","treatment":"standard","vat":"0.00"}]})");
  // A month and a customer whose documents cancel out keep their rows here, with "0.00" and not
  // the "0" of an empty sum.
  EXPECT_EQ(report("/api/v1/reports/revenue?company_id=even").body,
            R"({"by_customer":[{"gross":"0.00","key":"Klant","net":"0.00","vat":"0.00"}],)"
            R"("by_month":[{"gross":"0.00","key":"2024-02","net":"0.00","vat":"0.00"}],)"
            R"("total":{"gross":"0.00","net":"0.00","vat":"0.00"}})");
}

TEST_F(ReportsTest, DocumentsThatCannotBeTotalledFailOnlyWhenCounted) {
  customer("000001", "Klant BV");
  seed({.id = "good", .number = "2024-0001", .issue = "2024-02-10"});
  // Dated in April, so that a period ending in March can leave it out.
  seed({.id = "bad", .number = "2024-0002", .issue = "2024-04-01", .lines = {item("veel", "1")}});
  open_on("2024-05-15");
  const auto failing = report("/api/v1/reports/vat");
  EXPECT_EQ(failing.status, 400);
  EXPECT_EQ(failing.body, error_body("error.invoice.invalid_quantity"));
  // One unreadable document fails the whole report; it is not skipped and the rest is not shown
  // without it.
  for (const char* path : {"/api/v1/reports/revenue", "/api/v1/reports/open-items"}) {
    const auto answer = report(path);
    EXPECT_EQ(answer.status, 400) << path;
    EXPECT_EQ(answer.body, error_body("error.invoice.invalid_quantity")) << path;
  }
  // The period is applied before the totals are worked out, so the bad document does no harm
  // outside it.
  EXPECT_EQ(report("/api/v1/reports/vat?to=2024-03-31").body,
            R"({"rows":[{"net":"100.00","treatment":"standard","vat":"21.00"}]})");
}

TEST_F(ReportsTest, RepeatedQueryKeysAreRefusedBeforeTheReport) {
  open_on("2024-05-15");
  struct Case {
    const char* path;
    const char* text;
  };
  // Repeating a key is refused even when both values are equal or one is empty, and the message
  // names the repeated key. The open-items report is in the list although it does not use `from`,
  // and so is a dashboard path. The answer is plain text, not the usual JSON with an error key.
  const Case cases[] = {
      {"/api/v1/reports/vat?company_id=a&company_id=a",
       "Failed to deserialize query string: duplicate field `company_id`"},
      {"/api/v1/reports/icp?to=x&from=y&to=",
       "Failed to deserialize query string: duplicate field `to`"},
      {"/api/v1/reports/open-items?from=1&from=2",
       "Failed to deserialize query string: duplicate field `from`"},
      {"/api/v1/dashboard/revenue?company_id=&company_id=x",
       "Failed to deserialize query string: duplicate field `company_id`"},
  };
  for (const Case& c : cases) {
    const auto answer = report(c.path);
    EXPECT_EQ(answer.status, 400) << c.path;
    EXPECT_EQ(answer.body, c.text) << c.path;
  }
  // Other keys are ignored, however often they come.
  EXPECT_EQ(report("/api/v1/reports/oss?x=1&x=2&Company_id=a").body, R"({"rows":[]})");
  // Behind the session check like every report.
  EXPECT_EQ(get("/api/v1/reports/vat").status, 401);
}

// Each customer stands for one reason to be listed or not: a country code that needs trimming and
// upper-casing, the home country, a country outside the EU, the code "EL", a blank VAT number,
// amounts that cancel out, and a relation that is gone.
TEST_F(ReportsTest, IcpListsReverseChargeSuppliesPerVatNumberInMemberStates) {
  customer("000001", "Klant DE", "de ", "DE123");
  customer("000002", "Klant NL", "NL", "NL001");
  customer("000003", "Klant CH", "CH", "CHE-1");
  customer("000004", "Klant EL", "EL", "EL500");
  customer("000005", "Zonder nummer", "DE", "   ");
  customer("000006", "Belg", "be", "BE999");
  customer("000007", "Later", "AT", "de777");
  customer("000008", "Weg", "DE", "DE888");
  // One reverse-charge line with quantity 1, so the amount is the line's net unless a line
  // discount is given.
  const auto reverse = [](std::string amount, std::optional<std::string> discount = {}) {
    return item("1", std::move(amount), VatTreatment::Reverse, std::move(discount));
  };
  // The document discount does not lower the ICP net; text lines and other
  // treatments add nothing.
  seed({.id = "de",
        .number = "1",
        .lines = {reverse("1000.00"), item("1", "50.00"), text_line(VatTreatment::Reverse)},
        .relation = "000001",
        .discount = "10"});
  // A counted invoice of a listed customer, but without a reverse-charge line: its 70.00 must not
  // show in the DE row.
  seed({.id = "de-standard", .number = "2", .lines = {item("1", "70.00")}, .relation = "000001"});
  // It has the seed's default status Sent but no number. Its 5.00 is absent from the expected
  // 1000.00, so a missing number is enough to keep a document out.
  seed({.id = "de-draft", .lines = {reverse("5.00")}, .relation = "000001"});
  int n = 10;
  // These four customers get the same valid supply of 500.00, so it is the customer's country or
  // VAT number that keeps them out, not the document.
  for (const char* relation : {"000002", "000003", "000004", "000005"}) {
    seed({.id = relation,
          .number = std::to_string(n++),
          .lines = {reverse("500.00")},
          .relation = relation});
  }
  // A line discount does lower it; a credit note subtracts.
  seed({.id = "be", .number = "20", .lines = {reverse("200.00", "10")}, .relation = "000006"});
  // The invoice before it counts for 200.00 less 10 % = 180.00, and this takes off 200.00. The
  // customer is listed at -20.00: a negative sum keeps its row, while a sum of zero loses it.
  seed({.id = "be-cn",
        .kind = DocKind::CreditNote,
        .number = "CN-1",
        .lines = {reverse("200.00")},
        .relation = "000006"});
  // Cancelling out: no row.
  seed({.id = "at", .number = "21", .lines = {reverse("100")}, .relation = "000007"});
  seed({.id = "at-cn",
        .kind = DocKind::CreditNote,
        .number = "CN-2",
        .lines = {reverse("100")},
        .relation = "000007"});
  // A document whose relation is gone is passed over.
  seed({.id = "gone", .number = "22", .lines = {reverse("300.00")}, .relation = "000008"});
  // Removed after the document was stored, so the invoice is left with a relation id that leads to
  // no country or VAT number.
  exec("DELETE FROM relations WHERE id = '000008'");
  open_on("2024-05-15");

  // The DE row has 1000.00, where the document's discount of 10 % would have made it 900.00. Its
  // country is written "DE" although "de " was stored.
  EXPECT_EQ(report("/api/v1/reports/icp").body,
            R"({"rows":[{"country":"BE","customer":"Belg","net":"-20.00","vat_number":"BE999"},)"
            R"({"country":"DE","customer":"Klant DE","net":"1000.00","vat_number":"DE123"}]})");
  // Every document here has the seed's default issue date, 2024-02-10, so a period that ends in
  // January covers none of them.
  EXPECT_EQ(report("/api/v1/reports/icp?to=2024-01-31").body, R"({"rows":[]})");
}

TEST_F(ReportsTest, IcpFailsOnAnUnreadableReverseChargeLineOfAListedCustomer) {
  customer("000001", "Klant DE", "DE", "DE123");
  customer("000002", "Klant NL", "NL", "NL001");
  // Bad in its quantity, where the next document is bad in its price, so the error key tells which
  // of the two was read.
  seed({.id = "nl",
        .number = "1",
        .lines = {item("x", "1", VatTreatment::Reverse)},
        .relation = "000002"});
  seed({.id = "de",
        .number = "2",
        .lines = {item("1", "x", VatTreatment::Reverse)},
        .relation = "000001"});
  open_on("2024-05-15");
  const auto answer = report("/api/v1/reports/icp");
  EXPECT_EQ(answer.status, 400);
  // The price error belongs to the German customer. The Dutch one's document was passed over
  // before its lines were read, or the answer would have been the quantity error.
  EXPECT_EQ(answer.body, error_body("error.invoice.invalid_price"));
}

TEST_F(ReportsTest, OssMergesCountryCodesAfterTrimmingAndUpperCasing) {
  customer("000001", "Klant");
  seed({.id = "de", .number = "1", .lines = {item("1", "100.00")}, .oss_country = "de"});
  seed({.id = "de2", .number = "2", .lines = {item("1", "50.00")}, .oss_country = " DE"});
  seed({.id = "de-cn",
        .kind = DocKind::CreditNote,
        .number = "CN-1",
        .lines = {item("1", "10.00")},
        .oss_country = "DE"});
  seed({.id = "at",
        .number = "3",
        .lines = {item("1", "100.00")},
        .oss_country = "at",
        .discount = "10"});
  // This document and the next have an unreadable quantity and a blank or absent country. The
  // report succeeds, so the country is looked at before the lines are totalled.
  seed({.id = "blank", .number = "4", .lines = {item("veel", "1")}, .oss_country = "  "});
  seed({.id = "none", .number = "5", .lines = {item("veel", "1")}});
  open_on("2024-05-15");
  // German standard rate 19, Austrian 20; the document discount is inside
  // the totals.
  EXPECT_EQ(report("/api/v1/reports/oss").body,
            R"({"rows":[{"country":"AT","net":"90.00","vat":"18.00"},)"
            R"({"country":"DE","net":"140.00","vat":"26.60"}]})");
}

// Each document has a gross of 121.00, so the payments and the due date make the difference. The
// dates are set against the fixed today of 2024-05-15.
TEST_F(ReportsTest, OpenItemsAreSortedByDaysOverdueWithTheirTotal) {
  customer("000001", "Klant BV");
  customer("000002", "Weg");
  // Due 5, 30, 12 days ago, today, never, and 30 days ago again.
  seed({.id = "o1", .number = "2024-0001", .due = "2024-05-10"});
  seed({.id = "o2", .number = "2024-0002", .due = "2024-04-15"});
  seed({.id = "o3", .number = "2024-0003", .due = "2024-05-03", .relation = "000002"});
  // Due today counts as not overdue, so its days are null. It is cancelled as well, and it is
  // still listed as open.
  seed(
      {.id = "o4", .number = "2024-0004", .due = "2024-05-15", .status = InvoiceStatus::Cancelled});
  seed({.id = "o5", .number = "2024-0005"});
  seed({.id = "o6", .number = "2024-0006", .due = "2024-04-15"});
  seed({.id = "paid", .number = "2024-0007", .due = "2024-04-01"});
  // Paid 200 on 121.00. The negative remainder is left out and does not lower the total of what
  // others owe.
  seed({.id = "overpaid", .number = "2024-0008", .due = "2024-04-01"});
  seed(
      {.id = "credit", .kind = DocKind::CreditNote, .number = "CN-2024-0001", .due = "2024-04-01"});
  seed({.id = "draft", .due = "2024-04-01", .status = InvoiceStatus::Draft});
  seed({.id = "quote", .kind = DocKind::Quote, .number = "OFF-2024-0001", .due = "2024-04-01"});
  // Two part payments, written with and without decimals, add up to 71.00 and leave 50.00 open.
  pay("o1", "21");
  pay("o1", "50.00");
  pay("paid", "121.00");
  pay("overpaid", "200");
  pay("credit", "5");
  // With the relation gone, the row of o3 shows the relation id in place of a name.
  exec("DELETE FROM relations WHERE id = '000002'");
  open_on("2024-05-15");

  // `days` and `due` are inserted as raw JSON, so a caller passes null as it is and a date with
  // its own quotes. The other values are quoted here.
  const auto row = [](const char* id, const char* days, const char* due, const char* number,
                      const char* open, const char* paid, const char* relation) {
    return std::string(R"({"days_overdue":)") + days + R"(,"due_date":)" + due +
           R"(,"gross":"121.00","id":")" + id + R"(","issue_date":"2024-02-10","number":")" +
           number + R"(","open":")" + open + R"(","paid":")" + paid + R"(","relation":")" +
           relation + R"("})";
  };
  // Most days overdue first and those without a count last. Equal ones keep the store's
  // newest-first order: o6 before o2, and o5 before o4. The total is 5 x 121.00 + 50.00 = 655.00.
  const std::string expected =
      R"({"items":[)" + row("o6", "30", R"("2024-04-15")", "2024-0006", "121.00", "0", "Klant BV") +
      "," + row("o2", "30", R"("2024-04-15")", "2024-0002", "121.00", "0", "Klant BV") + "," +
      row("o3", "12", R"("2024-05-03")", "2024-0003", "121.00", "0", "000002") + "," +
      row("o1", "5", R"("2024-05-10")", "2024-0001", "50.00", "71.00", "Klant BV") + "," +
      row("o5", "null", "null", "2024-0005", "121.00", "0", "Klant BV") + "," +
      row("o4", "null", R"("2024-05-15")", "2024-0004", "121.00", "0", "Klant BV") +
      R"(],"total_open":"655.00"})";
  EXPECT_EQ(report("/api/v1/reports/open-items").body, expected);
  // The period has no effect on this report: 2030 covers none of the documents, yet the answer is
  // the same.
  EXPECT_EQ(report("/api/v1/reports/open-items?from=2030-01-01&to=2030-01-01").body, expected);
  EXPECT_EQ(report("/api/v1/reports/open-items?company_id=%20").body, expected);
  EXPECT_EQ(report("/api/v1/reports/open-items?company_id=empty").body,
            R"({"items":[],"total_open":"0"})");
}

TEST_F(ReportsTest, RevenueGivesTotalMonthsAndCustomers) {
  customer("000001", "Jansen");
  customer("000002", "Jansen");  // same name: one customer row
  customer("000003", "Anders");
  customer("000004", "Weg");
  seed({.id = "a", .number = "1", .issue = "2024-01-31", .relation = "000001"});
  seed({.id = "b",
        .number = "2",
        .issue = "2024-03-01",
        .lines = {item("1", "10.50")},
        .relation = "000002"});
  // Cancelled but counted: the customer "Anders" has no other counted document, so its row comes
  // from this one.
  seed({.id = "c",
        .number = "3",
        .issue = "2024-03-02",
        .relation = "000003",
        .status = InvoiceStatus::Cancelled});
  seed({.id = "cn",
        .kind = DocKind::CreditNote,
        .number = "CN-1",
        .issue = "2024-04-01",
        .lines = {item("1", "20.00")},
        .relation = "000001"});
  seed({.id = "gone",
        .number = "4",
        .issue = "2024-04-02",
        .lines = {item("1", "1.00")},
        .relation = "000004"});
  // Together with the quote, the one thing dated in February. Neither counts, and the expected
  // answer has no February row: a month without counted documents is left out, not shown as zero.
  seed(
      {.id = "draft", .issue = "2024-02-01", .relation = "000003", .status = InvoiceStatus::Draft});
  seed({.id = "quote", .kind = DocKind::Quote, .number = "OFF-1", .issue = "2024-02-01"});
  // The document's amounts still count. Its customer row is keyed by the relation id, "000004",
  // which sorts before the names.
  exec("DELETE FROM relations WHERE id = '000004'");
  open_on("2024-05-15");

  // Jansen combines two relations: 100.00 + 10.50 - 20.00 = 90.50 net. VAT is rounded per document
  // before adding: 21 % of 10.50 is 2.205 and counts as 2.20, so 21.00 + 2.20 - 4.20 = 19.00.
  // April is negative because the credit note of 20.00 outweighs the invoice of 1.00.
  EXPECT_EQ(report("/api/v1/reports/revenue").body,
            R"({"by_customer":[{"gross":"1.21","key":"000004","net":"1.00","vat":"0.21"},)"
            R"({"gross":"121.00","key":"Anders","net":"100.00","vat":"21.00"},)"
            R"({"gross":"109.50","key":"Jansen","net":"90.50","vat":"19.00"}],)"
            R"("by_month":[{"gross":"121.00","key":"2024-01","net":"100.00","vat":"21.00"},)"
            R"({"gross":"133.70","key":"2024-03","net":"110.50","vat":"23.20"},)"
            R"({"gross":"-22.99","key":"2024-04","net":"-19.00","vat":"-3.99"}],)"
            R"("total":{"gross":"231.71","net":"191.50","vat":"40.21"}})");
  // The lower bound is one day after the invoice of 10.50, so March now holds the cancelled
  // invoice alone.
  EXPECT_EQ(report("/api/v1/reports/revenue?from=2024-03-02&to=2024-03-31").body,
            R"({"by_customer":[{"gross":"121.00","key":"Anders","net":"100.00","vat":"21.00"}],)"
            R"("by_month":[{"gross":"121.00","key":"2024-03","net":"100.00","vat":"21.00"}],)"
            R"("total":{"gross":"121.00","net":"100.00","vat":"21.00"}})");
  // With no documents the sums are written "0", unlike the "0.00" of amounts that cancel out.
  EXPECT_EQ(report("/api/v1/reports/revenue?company_id=empty").body,
            R"({"by_customer":[],"by_month":[],"total":{"gross":"0","net":"0","vat":"0"}})");
}

}  // namespace
}  // namespace brevano::api::testing
