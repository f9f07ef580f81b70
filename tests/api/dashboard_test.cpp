// The four dashboard figures over a seeded company, with the clock fixed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "report_fixture.hpp"
#include "storage/integrations.hpp"

namespace brevano::api::testing {
namespace {

using invoicing::DocKind;
using invoicing::InvoiceStatus;
using invoicing::VatTreatment;

// Each test seeds the database through the ReportTest helpers, then fixes the day with open_on and
// compares whole JSON bodies. Amounts are expected as text, so a change from "0" to "0.00" or
// another member order fails a test.
class DashboardTest : public ReportTest {
 protected:
  // Stores an integration for the default company and, when a status is given, records one sync
  // result for it. Without a status no sync is recorded, which the summary shows as null for both
  // last_status and last_sync_at. The created text must be a readable RFC 3339 time, because the
  // parse result is dereferenced directly.
  void integration(std::string_view id, std::string_view name, std::string_view created,
                   std::optional<std::string_view> status = std::nullopt) {
    storage::NewIntegration added;
    added.id = id;
    added.provider = "mollie";
    added.name = name;
    added.created_at = *core::parse_rfc3339(created);
    // A failed ASSERT leaves only this helper, not the calling test, so the test would go on and
    // fail later on its body comparison.
    ASSERT_TRUE(storage::insert_integration(*pool_, "default", added));
    if (status) {
      // The sync time is fixed so that the expected body can name it; the summary prints the Z as
      // +00:00.
      ASSERT_TRUE(storage::record_sync_result(*pool_, "default", id, std::nullopt, *status, "",
                                              *core::parse_rfc3339("2024-05-14T08:00:00Z")));
    }
  }
};

TEST_F(DashboardTest, EmptyCompanyAnswersZeroFigures) {
  open_on("2024-05-15");
  EXPECT_EQ(report("/api/v1/dashboard/summary").body,
            R"({"drafts":0,"integrations":[],"open":{"count":0,"total":"0"},)"
            R"("overdue":{"count":0,"total":"0"},"recent":[],"revenue_month":"0",)"
            R"("revenue_year":"0","top_open":[],"vat":[]})");
  // The six weeks are present even without invoices. They start on the fixed day itself and step
  // by seven days: 15, 22 and 29 May, then 5, 12 and 19 June.
  EXPECT_EQ(report("/api/v1/dashboard/liquidity").body,
            R"({"later":"0","overdue":"0","weeks":[{"amount":"0","start":"2024-05-15"},)"
            R"({"amount":"0","start":"2024-05-22"},{"amount":"0","start":"2024-05-29"},)"
            R"({"amount":"0","start":"2024-06-05"},{"amount":"0","start":"2024-06-12"},)"
            R"({"amount":"0","start":"2024-06-19"}]})");
  EXPECT_EQ(report("/api/v1/dashboard/top-customers").body, R"({"items":[],"period":"month"})");
}

// Nearly every seed is here to be counted in some figures and left out of others, so adding or
// changing one usually moves several expected amounts at once.
TEST_F(DashboardTest, SummaryGathersTheCompanysFigures) {
  customer("000001", "Klant BV");
  customer("000002", "Weg");
  // Issued in 2023 and unpaid: it counts as open and overdue and appears in the recent list, but
  // adds nothing to the 2024 revenue or VAT.
  seed({.id = "old", .number = "2023-0001", .issue = "2023-11-01", .due = "2023-12-01"});
  seed({.id = "may", .number = "2024-0001", .issue = "2024-05-02", .due = "2024-06-01"});
  seed({.id = "march",
        .number = "2024-0002",
        .issue = "2024-03-10",
        .due = "2024-04-09",
        .relation = "000002"});
  // Due before the fixed day but paid in full below, so it adds to the year's revenue and the
  // recent list and stays out of the open and overdue figures.
  seed({.id = "paid",
        .number = "2024-0003",
        .issue = "2024-04-01",
        .due = "2024-05-01",
        .status = InvoiceStatus::Paid});
  // At the reduced rate 20.00 becomes 21.80 gross, which the revenue figures subtract. It also
  // gives the VAT list its negative reduced row of -20.00 and -1.80.
  seed({.id = "cn-may",
        .kind = DocKind::CreditNote,
        .number = "CN-2024-0001",
        .issue = "2024-05-10",
        .lines = {item("1", "20.00", VatTreatment::Reduced)}});
  seed({.id = "cn-2023",
        .kind = DocKind::CreditNote,
        .number = "CN-2023-0001",
        .issue = "2023-12-01"});
  // The only document behind "drafts":1; the draft quote that follows is not counted.
  seed({.id = "draft", .issue = "2024-05-03", .status = InvoiceStatus::Draft});
  seed({.id = "draft-quote",
        .kind = DocKind::Quote,
        .issue = "2024-05-03",
        .status = InvoiceStatus::Draft});
  // The quantity cannot be read as a number. The summary still answers, which shows that quotes
  // are not totalled at all.
  seed({.id = "quote",
        .kind = DocKind::Quote,
        .number = "OFF-2024-0001",
        .issue = "2024-05-03",
        .lines = {item("veel", "1")}});
  // Due on the fixed day itself, which is not yet overdue: the expected days_overdue is null.
  seed({.id = "today", .number = "2024-0004", .issue = "2024-05-15", .due = "2024-05-15"});
  seed({.id = "cancelled",
        .number = "2024-0005",
        .issue = "2024-01-20",
        .due = "2024-02-19",
        .status = InvoiceStatus::Cancelled});
  // Two part payments add up to 75.50 and leave 45.50 of the 121.00 open.
  pay("march", "50");
  pay("march", "25.5");
  pay("paid", "121.00");
  // Removed after its invoice was seeded, so the lists have no name to show and fall back on the
  // id 000002.
  exec("DELETE FROM relations WHERE id = '000002'");
  integration("int-1", "Webshop", "2024-01-01T00:00:00Z");
  integration("int-2", "Betalingen", "2024-02-01T00:00:00Z", "ok");
  open_on("2024-05-15");

  // The days are passed as text because the value is either a bare number or a bare null, without
  // quotes in both cases.
  const auto open = [](const char* id, const char* days, const char* number, const char* amount,
                       const char* relation) {
    return std::string(R"({"days_overdue":)") + days + R"(,"id":")" + id + R"(","number":")" +
           number + R"(","open":")" + amount + R"(","relation":")" + relation + R"("})";
  };
  const auto recent = [](const char* id, const char* date, const char* number, const char* relation,
                         const char* status) {
    return std::string(R"({"gross":"121.00","id":")") + id + R"(","issue_date":")" + date +
           R"(","number":")" + number + R"(","relation":")" + relation + R"(","status":")" +
           status + R"("})";
  };
  // Open is 4 x 121.00 + 45.50 = 529.50; overdue leaves out today and may, giving 287.50. May's
  // revenue is 2 x 121.00 - 21.80 = 220.20, the year's 5 x 121.00 - 21.80 = 583.20. The VAT rows
  // cover the year: five standard invoices of 100.00 net. The cancelled invoice is part of all
  // these except May's revenue.
  const std::string expected =
      std::string(R"({"drafts":1,"integrations":[)") +
      R"({"last_status":"ok","last_sync_at":"2024-05-14T08:00:00+00:00","name":"Betalingen","provider":"mollie"},)"
      R"({"last_status":null,"last_sync_at":null,"name":"Webshop","provider":"mollie"}],)"
      R"("open":{"count":5,"total":"529.50"},"overdue":{"count":3,"total":"287.50"},)"
      R"("recent":[)" +
      recent("today", "2024-05-15", "2024-0004", "Klant BV", "sent") + "," +
      recent("may", "2024-05-02", "2024-0001", "Klant BV", "sent") + "," +
      recent("paid", "2024-04-01", "2024-0003", "Klant BV", "paid") + "," +
      recent("march", "2024-03-10", "2024-0002", "000002", "sent") + "," +
      recent("cancelled", "2024-01-20", "2024-0005", "Klant BV", "cancelled") + "," +
      recent("old", "2023-11-01", "2023-0001", "Klant BV", "sent") +
      R"(],"revenue_month":"220.20","revenue_year":"583.20","top_open":[)" +
      open("old", "166", "2023-0001", "121.00", "Klant BV") + "," +
      open("cancelled", "86", "2024-0005", "121.00", "Klant BV") + "," +
      open("march", "36", "2024-0002", "45.50", "000002") + "," +
      open("today", "null", "2024-0004", "121.00", "Klant BV") + "," +
      open("may", "null", "2024-0001", "121.00", "Klant BV") +
      R"(],"vat":[{"net":"-20.00","treatment":"reduced","vat":"-1.80"},)"
      R"({"net":"500.00","treatment":"standard","vat":"105.00"}]})";
  EXPECT_EQ(report("/api/v1/dashboard/summary").body, expected);
  // Neither the space before the company id nor the unreadable limit changes the answer;
  // top-customers, by contrast, refuses such a limit.
  EXPECT_EQ(report("/api/v1/dashboard/summary?company_id=%20default&limit=x").body, expected);
}

// The two lists sort differently: top_open by days overdue, recent by issue date. With seven
// invoices each list drops a different one, so cutting before sorting would show.
TEST_F(DashboardTest, SummaryListsKeepTheSixFirstAfterSorting) {
  customer("000001", "Klant BV");
  // Seven overdue invoices; "d10-late" ties with "d10" and was created later.
  const char* const dues[][2] = {{"d10", "2024-05-05"},      {"d3", "2024-05-12"},
                                 {"d20", "2024-04-25"},      {"d1", "2024-05-14"},
                                 {"d10-late", "2024-05-05"}, {"d40", "2024-04-05"},
                                 {"d2", "2024-05-13"}};
  // Numbers both the invoice and its issue day, so the later an entry stands in dues, the newer
  // its issue date. It must stay below 10, since the texts put fixed zeros before it.
  int n = 1;
  for (const auto& [id, due] : dues) {
    seed({.id = id,
          .number = "2024-000" + std::to_string(n),
          .issue = "2024-01-0" + std::to_string(n),
          .due = due});
    ++n;
  }
  open_on("2024-05-15");
  const auto body = report("/api/v1/dashboard/summary").body;
  std::vector<std::string> top_open;
  // Only top_open entries have days_overdue directly before the id, so recent entries do not
  // match. The \d+ would also skip entries whose days are null, but all seven are overdue here.
  const std::regex id_in_entry(R"re(\{"days_overdue":\d+,"id":"([^"]+)")re");
  for (std::sregex_iterator it(body.begin(), body.end(), id_in_entry), end; it != end; ++it) {
    top_open.push_back((*it)[1]);
  }
  // Days overdue run 40, 20, 10, 10, 3, 2, and d1 with one day is cut. On the tie the later
  // invoice comes first.
  EXPECT_EQ(top_open, (std::vector<std::string>{"d40", "d20", "d10-late", "d10", "d3", "d2"}));
  EXPECT_NE(body.find(R"("recent":[{"gross":"121.00","id":"d2","issue_date":"2024-01-07")"),
            std::string::npos)
      << body;
  // In a top_open entry the id is followed by the number, so this text can only match in the
  // recent list. d10 itself is still present in top_open.
  EXPECT_EQ(body.find(R"("id":"d10","issue_date")"), std::string::npos)
      << "the oldest issue date is cut from the recent list";
}

// The last argument of item is an unreadable discount. One such invoice makes the whole summary
// answer 400 instead of being left out of the totals.
TEST_F(DashboardTest, SummaryFailsOnAnUntotallableInvoice) {
  customer("000001", "Klant BV");
  seed(
      {.id = "bad", .number = "2024-0001", .lines = {item("1", "1", VatTreatment::Standard, "x")}});
  open_on("2024-05-15");
  const auto answer = report("/api/v1/dashboard/summary");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, error_body("error.invoice.invalid_discount"));
}

// The day is chosen at a turn of the year where ISO weeks and calendar years disagree: Monday 30
// December 2024 belongs to week 2025-W01 but to December and to the fourth quarter of 2024.
TEST_F(DashboardTest, RevenueChartSeriesEndWithTheCurrentPeriod) {
  customer("000001", "Klant BV");
  seed({.id = "w01", .number = "1", .issue = "2024-12-30"});
  // Three days after the fixed day, yet counted: a period is summed to its end, not up to today.
  seed({.id = "w01-later", .number = "2", .issue = "2025-01-05"});
  seed({.id = "w52-credit",
        .kind = DocKind::CreditNote,
        .number = "CN-1",
        .issue = "2024-12-27",
        .lines = {item("1", "20.00")}});
  // The Sunday that closes week 41, one day before the twelve weeks begin with 2024-W42. The
  // month, quarter and year series do include it.
  seed({.id = "before", .number = "3", .issue = "2024-10-13"});
  // Lies before the start of even the five-year series, so its unreadable quantity must not make
  // any of the requests fail.
  seed({.id = "unreadable-outside",
        .number = "4",
        .issue = "2019-06-01",
        .lines = {item("veel", "1")}});
  seed({.id = "draft", .issue = "2024-12-30", .status = InvoiceStatus::Draft});
  seed({.id = "order", .kind = DocKind::Order, .number = "ORD-1", .issue = "2024-12-30"});
  open_on("2025-01-02");

  // Builds the points array from key and gross pairs. A size above 1 means that an entry already
  // follows the bracket, so a comma is due.
  const auto points = [](std::vector<std::pair<std::string, std::string>> keys) {
    std::string out = "[";
    for (const auto& [key, gross] : keys) {
      if (out.size() > 1) out += ',';
      out += R"({"gross":")" + gross + R"(","key":")" + key + R"("})";
    }
    return out + "]";
  };
  std::vector<std::pair<std::string, std::string>> weeks;
  for (int week = 42; week <= 51; ++week) weeks.emplace_back("2024-W" + std::to_string(week), "0");
  // The credit note's 20.00 plus 21% VAT, negative because nothing else falls in that week. The
  // next point holds both W01 invoices, 2 x 121.00.
  weeks.emplace_back("2024-W52", "-24.20");
  weeks.emplace_back("2025-W01", "242.00");
  EXPECT_EQ(report("/api/v1/dashboard/revenue?period=week").body,
            R"({"period":"week","points":)" + points(weeks) + "}");

  std::vector<std::pair<std::string, std::string>> months;
  for (int month = 2; month <= 12; ++month) {
    // October has the 121.00 of 13 October; December has 121.00 - 24.20 = 96.80. The format pads
    // the month to two digits, as the keys require.
    months.emplace_back(fmt::format("2024-{:02}", month), month == 10   ? "121.00"
                                                          : month == 12 ? "96.80"
                                                                        : "0");
  }
  months.emplace_back("2025-01", "121.00");
  // Only the exact words select another series. Different case, a leading space or an unknown word
  // falls back to month without an error.
  for (const char* query :
       {"", "?period=month", "?period=Week", "?period=weekly", "?period=%20week", "?period="}) {
    EXPECT_EQ(report(std::string("/api/v1/dashboard/revenue") + query).body,
              R"({"period":"month","points":)" + points(months) + "}")
        << query;
  }
  // Eight quarters; 2024-Q4 joins October and December: 121.00 + 96.80 = 217.80.
  EXPECT_EQ(report("/api/v1/dashboard/revenue?period=quarter").body,
            R"({"period":"quarter","points":)" +
                points({{"2023-Q2", "0"},
                        {"2023-Q3", "0"},
                        {"2023-Q4", "0"},
                        {"2024-Q1", "0"},
                        {"2024-Q2", "0"},
                        {"2024-Q3", "0"},
                        {"2024-Q4", "217.80"},
                        {"2025-Q1", "121.00"}}) +
                "}");
  EXPECT_EQ(report("/api/v1/dashboard/revenue?period=year").body, R"({"period":"year","points":)" +
                                                                      points({{"2021", "0"},
                                                                              {"2022", "0"},
                                                                              {"2023", "0"},
                                                                              {"2024", "217.80"},
                                                                              {"2025", "121.00"}}) +
                                                                      "}");
}

// Invoices minus credit notes are summed per customer over the whole period, ranked from high to
// low and only then cut to the limit.
TEST_F(DashboardTest, TopCustomersRankThisPeriodsGross) {
  customer("000001", "Alfa");
  customer("000002", "Beta");
  customer("000003", "Gamma");
  customer("000004", "Delta");
  customer("000005", "Epsilon");
  customer("000006", "Weg");
  // The lines are exempt from VAT, so the amount given is also the gross amount and the totals can
  // be added up by eye.
  const auto invoice = [](std::string id, std::string relation, std::string amount,
                          std::string issue = "2024-05-03", DocKind kind = DocKind::Invoice) {
    return Seed{.id = id,
                .kind = kind,
                .number = "N-" + id,
                .issue = issue,
                .lines = {item("1", amount, VatTreatment::Exempt)},
                .relation = relation};
  };
  seed(invoice("a", "000001", "60.50"));
  // Outside May but inside the second quarter: it lifts Alfa from fourth place to first, with
  // 1060.50.
  seed(invoice("a-april", "000001", "1000.00", "2024-04-30"));
  seed(invoice("b", "000002", "242.00"));
  seed(invoice("c", "000003", "145.20", "2024-05-31"));
  seed(invoice("d", "000004", "100.00"));
  // Brings Delta to exactly zero, and the expected rows then leave Delta out altogether.
  seed(invoice("d-cn", "000004", "100.00", "2024-05-04", DocKind::CreditNote));
  seed(invoice("e", "000005", "100.00"));
  seed(invoice("e-cn", "000005", "30.00", "2024-05-04", DocKind::CreditNote));
  seed(invoice("x", "000006", "10.00"));
  seed(invoice("q", "000001", "5000.00", "2024-05-03", DocKind::Quote));
  // Would fail if it were totalled; it shows that invoices outside the requested period are not
  // read for amounts.
  seed(invoice("bad-last-year", "000001", "veel", "2023-05-03"));
  exec("DELETE FROM relations WHERE id = '000006'");
  open_on("2024-05-15");

  const auto rows = [](std::vector<std::pair<std::string, std::string>> entries,
                       std::string_view period) {
    std::string out = R"({"items":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ',';
      out += R"({"name":")" + entries[i].first + R"(","total":")" + entries[i].second + R"("})";
    }
    return out + R"(],"period":")" + std::string(period) + R"("})";
  };
  const std::vector<std::pair<std::string, std::string>> month = {{"Beta", "242.00"},
                                                                  {"Gamma", "145.20"},
                                                                  {"Epsilon", "70.00"},
                                                                  {"Alfa", "60.50"},
                                                                  {"000006", "10.00"}};
  const std::string path = "/api/v1/dashboard/top-customers";
  EXPECT_EQ(report(path).body, rows(month, "month"));
  EXPECT_EQ(report(path + "?period=Year").body, rows(month, "month"));
  EXPECT_EQ(report(path + "?period=%20year").body, rows(month, "month"));
  EXPECT_EQ(report(path + "?limit=2").body, rows({month[0], month[1]}, "month"));
  // A limit of zero still gives one row.
  EXPECT_EQ(report(path + "?limit=0").body, rows({month[0]}, "month"));
  // %2B is an encoded plus sign, and "+2" is read as 2. A bare plus in a query would stand for a
  // space.
  EXPECT_EQ(report(path + "?limit=%2B2").body, rows({month[0], month[1]}, "month"));
  EXPECT_EQ(report(path + "?limit=1000").body, rows(month, "month"));
  const std::vector<std::pair<std::string, std::string>> quarter = {{"Alfa", "1060.50"},
                                                                    {"Beta", "242.00"},
                                                                    {"Gamma", "145.20"},
                                                                    {"Epsilon", "70.00"},
                                                                    {"000006", "10.00"}};
  EXPECT_EQ(report(path + "?period=quarter").body, rows(quarter, "quarter"));
  EXPECT_EQ(report(path + "?period=year&limit=1").body, rows({quarter[0]}, "year"));

  struct Refusal {
    const char* query;
    const char* message;
  };
  // These refusals are plain text, not the JSON of error_body. An unknown period falls back to
  // month, but a repeated one is refused like a repeated limit. 18446744073709551616 is 2^64, one
  // more than an unsigned 64-bit number can hold.
  const Refusal refusals[] = {
      {"?limit=-1", "invalid digit found in string"},
      {"?limit=abc", "invalid digit found in string"},
      {"?limit=1.5", "invalid digit found in string"},
      {"?limit=", "cannot parse integer from empty string"},
      {"?limit=18446744073709551616", "number too large to fit in target type"},
      {"?limit=1&limit=1", "duplicate field `limit`"},
      {"?period=a&period=b", "duplicate field `period`"},
  };
  for (const Refusal& r : refusals) {
    const auto answer = report(path + r.query);
    EXPECT_EQ(answer.status, 400) << r.query;
    EXPECT_EQ(answer.body, std::string("Failed to deserialize query string: ") + r.message)
        << r.query;
  }
}

// Weeks are counted from the fixed day, a Wednesday, and not from Monday. Day 0 opens the first
// week, day 41 closes the sixth and day 42 goes to later.
TEST_F(DashboardTest, LiquidityPlacesOpenInvoicesInSixWeeksFromToday) {
  customer("000001", "Klant BV");
  seed({.id = "today", .number = "1", .due = "2024-05-15"});
  seed({.id = "yesterday", .number = "2", .due = "2024-05-14"});
  seed({.id = "in-41", .number = "3", .due = "2024-06-25"});
  seed({.id = "in-42", .number = "4", .due = "2024-06-26"});
  // Without a due date but issued in February, this invoice is expected under overdue.
  seed({.id = "no-due", .number = "5", .issue = "2024-02-10"});
  seed({.id = "paid", .number = "6", .due = "2024-05-20"});
  seed({.id = "credit", .kind = DocKind::CreditNote, .number = "CN-1", .due = "2024-05-20"});
  // Due on day 7, the first day of the second week, and counted there although it is cancelled.
  seed({.id = "cancelled", .number = "7", .due = "2024-05-22", .status = InvoiceStatus::Cancelled});
  seed({.id = "draft",
        .due = "2024-05-20",
        .lines = {item("veel", "1")},
        .status = InvoiceStatus::Draft});
  pay("yesterday", "21");
  pay("paid", "121.00");
  // Overpays by one cent. The first week must stay at 121.00 and not drop to 120.99.
  pay("paid", "0.01");
  open_on("2024-05-15");
  // Overdue is 121.00 - 21 for yesterday plus 121.00 for no-due, together 221.00. The credit note
  // due in the first week lowers nothing.
  EXPECT_EQ(report("/api/v1/dashboard/liquidity").body,
            R"({"later":"121.00","overdue":"221.00","weeks":[)"
            R"({"amount":"121.00","start":"2024-05-15"},{"amount":"121.00","start":"2024-05-22"},)"
            R"({"amount":"0","start":"2024-05-29"},{"amount":"0","start":"2024-06-05"},)"
            R"({"amount":"0","start":"2024-06-12"},{"amount":"121.00","start":"2024-06-19"}]})");
}

}  // namespace
}  // namespace brevano::api::testing
