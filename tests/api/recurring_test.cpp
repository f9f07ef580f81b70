// The recurring endpoints over HTTP against the real server and a fresh
// database: keeping templates per company, and the run that turns the due
// ones into invoices (with a real SMTP server on 127.0.0.1 that must stay
// silent: a run sends no e-mail).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api_fixture.hpp"
#include "core/clock.hpp"
#include "support/smtp_server.hpp"

namespace brevano::api {
namespace {

using testing::Answer;
using testing::ApiTest;
using testing::error_body;
using testing::kLine;

// Reads the local calendar date afresh on each call, so the result is relative to the moment of
// the call. The server side of a run is compared with this same local date, which is why a literal
// date would not do for "due yesterday" or "due tomorrow".
std::string today_plus(int days) {
  return core::today_local().add_days(days).to_string();
}

// A JSON object of `fields` ("key":value members) followed by each default
// member whose key `fields` does not name.
std::string object_with_defaults(std::string_view fields,
                                 const std::vector<std::pair<std::string, std::string>>& defaults) {
  // `fields` goes first and unchanged, so a caller's member wins simply because its default is
  // left out further down; the result never holds a key twice through a default.
  std::string body = "{" + std::string(fields);
  for (const auto& [key, value] : defaults) {
    const std::string member = "\"" + key + "\":";
    // A plain text search, not JSON parsing: the key counts as present when `"key":` occurs
    // anywhere in `fields`, so callers must write it without a blank before the colon. With
    // `"title":"  "` the default title is skipped and the blank one is sent.
    if (fields.find(member) != std::string_view::npos) continue;
    // A size of 1 means that just the opening brace is there, as when `fields` is empty; the first
    // default then takes no comma.
    if (body.size() > 1) body += ",";
    body += member + value;
  }
  return body + "}";
}

// A template body: relation 000001, title "Hosting", start 2025-03-01, next
// run 2030-01-01, and `lines` (by default one line of 1 x 100.00); `fields`
// replace or add members.
std::string template_body(std::string_view fields = "", std::string_view lines = kLine) {
  // An empty `lines` still yields `"lines":[]`, which is how tests ask for a template without
  // lines. The next_run default is needed even for new templates that do not keep it, because a
  // body without the member cannot be decoded.
  return object_with_defaults(fields, {{"relation_id", R"("000001")"},
                                       {"title", R"("Hosting")"},
                                       {"start_date", R"("2025-03-01")"},
                                       {"next_run", R"("2030-01-01")"},
                                       {"lines", "[" + std::string(lines) + "]"}});
}

// kLine as the answers write it.
constexpr std::string_view kWrittenLine =
    R"({"catalog_item_id":null,"description":"Advies","discount_pct":null,"line_nr":1,)"
    R"("line_type":"item","quantity":"1","unit":null,"unit_price":"100.00","vat":"standard"})";

// Tests here call the endpoints without signing in, since SetUp starts the server in single-user
// mode. Seeding goes through the fixture's store helpers and most checks go through HTTP, with
// direct SQL where an answer does not show the stored value.
class RecurringTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Both companies need their own relation 000001: a template whose relation is unknown in its
    // company is refused by the store, so saving the default body for acme would otherwise fail.
    for (const char* company : {"default", "acme"}) add_relation(company, "000001");
    start(/*single_user=*/true);
  }

  // Saves a template; its id ("" when refused).
  std::string save(std::string_view body, std::string_view query = "") {
    const auto answer = post("/api/v1/recurring" + std::string(query), body);
    std::smatch m;
    // The whole answer has to match, so an extra or missing member counts as a refusal.
    // ADD_FAILURE records it without ending the test; the "" that follows then makes the caller's
    // id comparison fail as well.
    if (!std::regex_match(answer.body, m, std::regex(R"re(\{"id":"(.*)","status":"saved"\})re"))) {
      ADD_FAILURE() << answer.status << " " << answer.body;
      return "";
    }
    return m[1];
  }
  // A template titled "T<id>" due on `next_run` (saved under its own id,
  // which keeps the body's next run); `extra` replaces or adds members.
  void save_due(std::string_view id, std::string_view next_run, std::string_view extra = "",
                std::string_view lines = kLine) {
    // The id must be part of the body. A template saved without one starts on its start date, here
    // 2025-01-01, and every test that needs "due tomorrow" or "due yesterday" would see it as long
    // overdue.
    const auto body =
        object_with_defaults(extra, {{"id", "\"" + std::string(id) + "\""},
                                     {"next_run", "\"" + std::string(next_run) + "\""},
                                     {"title", "\"T" + std::string(id) + "\""},
                                     {"relation_id", R"("000001")"},
                                     {"start_date", R"("2025-01-01")"},
                                     {"lines", "[" + std::string(lines) + "]"}});
    EXPECT_EQ(save(body), id);
  }
  Answer run(std::string_view query = "") {
    return post("/api/v1/recurring/run" + std::string(query), "");
  }

  // Reads one stored value as text: numbers come back as digits ("-3", "1") and SQL NULL as the
  // word "NULL". The id is bound, but table and column names are pasted into the statement, so
  // they must be literals of the test. The lookup ignores the company, so the id has to be unique
  // across companies.
  std::string column(std::string_view table, std::string_view id, std::string_view name) {
    auto value = pool_->fetch_one(
        "SELECT CAST(ifnull(" + std::string(name) + ", 'NULL') AS TEXT) FROM " +
            std::string(table) + " WHERE id = ?1",
        [](storage::Row& row) { return row.text_at(0); }, id);
    // A missing row is reported here under the column name, and the "" returned below keeps the
    // test going instead of reading an empty optional.
    EXPECT_TRUE(value) << name;
    return value.value_or("");
  }
  // Counts over all companies, so a document made for the wrong company would show up too.
  std::int64_t documents() { return count("SELECT COUNT(*) FROM invoices"); }
};

TEST_F(RecurringTest, SavedTemplatesAreReadListedAndDeletedPerCompany) {
  EXPECT_EQ(get("/api/v1/recurring").body, R"({"items":[]})");
  // A new template gets the first counter value and starts on its start
  // date, whatever next run the body gave.
  EXPECT_EQ(save(template_body()), "0001");
  // Compared byte for byte, so member order and number spelling are part of the check. It also
  // lists the defaults of everything the body left out: monthly, EUR, 30 days, active and not sent
  // automatically.
  const std::string written =
      R"({"active":true,"auto_send":false,"company_id":"default","currency":"EUR",)"
      R"("end_date":null,"frequency":"monthly","id":"0001","lines":[)" +
      std::string(kWrittenLine) +
      R"(],"next_run":"2025-03-01","notes":null,"payment_term_days":30,)"
      R"("prices_include_vat":false,"reference":null,"relation_id":"000001",)"
      R"("start_date":"2025-03-01","title":"Hosting"})";
  const auto one = get("/api/v1/recurring/0001");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.content_type, "application/json");
  EXPECT_EQ(one.body, written);

  // A blank id (white space only) is new too; a given id is used as sent.
  EXPECT_EQ(save(template_body(R"("id":" \t","title":"Abonnement")")), "0002");
  EXPECT_EQ(save(template_body(R"("id":"run","title":"Zz")")), "run");
  // The company id is trimmed to "acme", and acme has its own counter, so it gets 0001 although
  // the default company already holds that id.
  EXPECT_EQ(save(template_body(R"("title":"Acme")"), "?company_id=%20acme%20"), "0001");

  // A company id of blanks means the default company. The titles come back in title order; by id,
  // "Hosting" (0001) would have come before "Abonnement" (0002).
  const auto listed = get("/api/v1/recurring?company_id=%20%20");
  std::vector<std::string> titles;
  const std::regex title(R"re("title":"([^"]*)")re");
  for (auto it = std::sregex_iterator(listed.body.begin(), listed.body.end(), title);
       it != std::sregex_iterator(); ++it) {
    titles.push_back((*it)[1]);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Abonnement", "Hosting", "Zz"}));
  EXPECT_EQ(get("/api/v1/recurring?company_id=acme").body.find("Hosting"), std::string::npos);

  // Another company's template is neither read nor deleted; "run" is the
  // run's path, not an id.
  EXPECT_EQ(get("/api/v1/recurring/0002?company_id=acme").status, 404);
  // Acme has its own 0001, so this delete does remove a row there. The next check shows that the
  // default company's template with the same id is untouched.
  EXPECT_EQ(del("/api/v1/recurring/0001?company_id=acme").body, R"({"status":"deleted"})");
  EXPECT_EQ(get("/api/v1/recurring/0001").body, written);
  EXPECT_EQ(get("/api/v1/recurring/run").status, 405);

  EXPECT_EQ(del("/api/v1/recurring/0001").body, R"({"status":"deleted"})");
  const auto gone = get("/api/v1/recurring/0001");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, error_body("error.not_found"));
  // Deleting an id that is already gone gives the same answer as the first delete, so a client may
  // repeat the request.
  EXPECT_EQ(del("/api/v1/recurring/0001").body, R"({"status":"deleted"})");
}

TEST_F(RecurringTest, SavingAGivenIdReplacesEveryField) {
  EXPECT_EQ(
      save(template_body(R"("id":"0005","frequency":"weekly","active":false,"auto_send":true,)"
                         R"("payment_term_days":-3,"currency":"USD","prices_include_vat":true,)"
                         R"("end_date":"2031-01-01","reference":"PO","notes":"n")")),
      "0005");
  // With an id in the body the given next run is kept, even though no such template existed
  // before; without an id it would have become the start date, 2025-03-01.
  EXPECT_EQ(column("recurring_templates", "0005", "next_run"), "2030-01-01");
  // A negative term is stored as given; saving does not check its range.
  EXPECT_EQ(column("recurring_templates", "0005", "payment_term_days"), "-3");
  // Left-out fields take their defaults again.
  EXPECT_EQ(save(template_body(R"("id":"0005","title":"Nieuw")")), "0005");
  // The second save names just the id and the title on top of the helper's defaults. USD, weekly,
  // the end date, the reference and the notes from the first save are all gone, so a save replaces
  // the row and does not merge into it.
  EXPECT_EQ(get("/api/v1/recurring/0005").body,
            R"({"active":true,"auto_send":false,"company_id":"default","currency":"EUR",)"
            R"("end_date":null,"frequency":"monthly","id":"0005","lines":[)" +
                std::string(kWrittenLine) +
                R"(],"next_run":"2030-01-01","notes":null,"payment_term_days":30,)"
                R"("prices_include_vat":false,"reference":null,"relation_id":"000001",)"
                R"("start_date":"2025-03-01","title":"Nieuw"})");
}

TEST_F(RecurringTest, ADrawnIdNeverOverwritesASavedTemplate) {
  // Templates saved by hand under ids of the counter's form.
  EXPECT_EQ(save(template_body(R"("id":"0001","title":"Hand 1")")), "0001");
  EXPECT_EQ(save(template_body(R"("id":"0002","title":"Hand 2")")), "0002");
  // The counter has not been used yet, so its first values 0001 and 0002 are both taken by
  // hand-saved templates. The draw has to move past them to 0003.
  EXPECT_EQ(save(template_body(R"("title":"Nieuw")")), "0003");
  EXPECT_EQ(column("recurring_templates", "0001", "title"), "Hand 1");
  EXPECT_EQ(column("recurring_templates", "0002", "title"), "Hand 2");
  EXPECT_EQ(save(template_body(R"("title":"Nog een")")), "0004");
  // Two saved by hand and two drawn: a lower count would mean that a drawn id had replaced a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM recurring_templates"), 4);
}

TEST_F(RecurringTest, RefusedSavesStoreNothing) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // Each body breaks one rule, except the second, which has a blank title and no lines: its answer
  // shows that the title is checked before the lines. " 000001 " is not blank, so it passes the
  // relation check, but it is not trimmed either and matches no stored relation.
  const std::vector<Case> cases = {
      {template_body(R"("relation_id":" ")"), 400, error_body("error.invoice.no_relation")},
      {template_body(R"("title":"  ")", ""), 400, error_body("error.recurring.title_required")},
      {template_body("", ""), 400, error_body("error.invoice.no_lines")},
      {template_body(R"("end_date":"2025-02-28")"), 400,
       error_body("error.recurring.end_before_start")},
      // The store refuses a relation the company does not have.
      {template_body(R"("relation_id":" 000001 ")"), 500, error_body("error.internal")},
      {template_body(R"("relation_id":"999999")"), 500, error_body("error.internal")},
  };
  for (const auto& c : cases) {
    const auto answer = post("/api/v1/recurring", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  // The next save gets 0003 and not 0001: the two bodies that reached the store had already drawn
  // 0001 and 0002, and those numbers are not given back. The four bodies refused by validation
  // drew none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM recurring_templates"), 0);
  // An end date on the start date is accepted.
  EXPECT_EQ(save(template_body(R"("end_date":"2025-03-01")")), "0003");
  // The body's own decoding: next_run is required.
  const auto undecodable =
      post("/api/v1/recurring",
           R"({"relation_id":"000001","title":"T","start_date":"2025-03-01","lines":[]})");
  // The body also has no lines, which on its own would give 400. The 422 shows that decoding comes
  // before the template's own checks.
  EXPECT_EQ(undecodable.status, 422);
}

TEST_F(RecurringTest, RoutesNeedASession) {
  // SetUp has already started a single-user server, which lets every request in. It is stopped and
  // released before another one starts in the mode that asks for a session.
  server_->stop();
  server_.reset();
  start(/*single_user=*/false);
  EXPECT_EQ(get("/api/v1/recurring").status, 401);
  EXPECT_EQ(run().status, 401);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
}

TEST_F(RecurringTest, RunGeneratesDueTemplatesOnceAndSendsNoEmail) {
  brevano::testing::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.ready()) << smtp.failure();
  use_smtp(smtp.port());
  // The relation has an e-mail address and its template below has auto_send on, so the mail
  // server's silence at the end cannot be put down to a missing address.
  add_relation([] {
    auto relation = relation_of("default", "000002", "Mail BV");
    relation.email = "klant@example.com";
    return relation;
  }());

  EXPECT_EQ(run().body, R"({"generated":0,"items":[],"status":"ok"})");
  const auto today = core::today_local();
  // Due yesterday and weekly. The overrides cover each value that the invoice must take over or
  // that sets the next run: relation, term, reference and frequency.
  save_due("0001", today_plus(-1),
           R"("relation_id":"000002","auto_send":true,"payment_term_days":14,)"
           R"("reference":"PO-7","frequency":"weekly")");
  // The end date is the due day itself and still counts, so this template runs one last time.
  save_due("0002", today_plus(0), R"("end_date":")" + today_plus(0) + "\"");
  // Not due: tomorrow, inactive, or past its end.
  save_due("0003", today_plus(1));
  save_due("0004", today_plus(-5), R"("active":false)");
  // Its next run lies one day after its end date, so it is not generated although it is still
  // active.
  save_due("0005", today_plus(-5), R"("end_date":")" + today_plus(-6) + "\"");

  const auto answer = run();
  EXPECT_EQ(answer.status, 200);
  std::smatch m;
  // The order of the items is part of the check: 0001, due earlier, comes before 0002. "sent"
  // follows auto_send, and the draft has a null number. ASSERT is needed because the captures are
  // used below.
  ASSERT_TRUE(std::regex_match(
      answer.body, m,
      std::regex(
          R"re(\{"generated":2,"items":\[\{"invoice_id":"([0-9a-f]{32})","number":"([^"]+)",)re"
          R"re("sent":true,"template_id":"0001","title":"T0001"\},)re"
          R"re(\{"invoice_id":"([0-9a-f]{32})","number":null,"sent":false,)re"
          R"re("template_id":"0002","title":"T0002"\}\],"status":"ok"\})re")))
      << answer.body;
  const std::string sent = m[1], number = m[2], draft = m[3];
  // The first number of the year in a fresh database. The draft took none.
  EXPECT_EQ(number, std::to_string(today.year()) + "-0001");

  EXPECT_EQ(column("invoices", sent, "status"), "sent");
  EXPECT_EQ(column("invoices", sent, "number"), number);
  EXPECT_EQ(column("invoices", sent, "relation_id"), "000002");
  // The issue date is the day of the run, not the template's next run of yesterday. The due date
  // counts from it: today plus 14 days.
  EXPECT_EQ(column("invoices", sent, "issue_date"), today.to_string());
  EXPECT_EQ(column("invoices", sent, "due_date"), today_plus(14));
  EXPECT_EQ(column("invoices", sent, "reference"), "PO-7");
  EXPECT_EQ(column("invoices", draft, "status"), "draft");
  EXPECT_EQ(column("invoices", draft, "number"), "NULL");
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = '" + draft +
                  "' AND line_nr = 1 AND description = 'Advies' AND unit_price = '100.00'"),
            1);
  // Moved on from their own next run; past its end, the second is switched off.
  EXPECT_EQ(column("recurring_templates", "0001", "next_run"), today_plus(6));
  EXPECT_EQ(column("recurring_templates", "0001", "active"), "1");
  EXPECT_EQ(column("recurring_templates", "0002", "next_run"), today.add_months(1).to_string());
  // Its new next run, a month from today, lies after its end date of today, which is what switches
  // it off. Template 0001 has no end date and stays on.
  EXPECT_EQ(column("recurring_templates", "0002", "active"), "0");

  // A second run on the same day finds nothing, since both templates were moved on or switched off
  // by the first.
  EXPECT_EQ(run().body, R"({"generated":0,"items":[],"status":"ok"})");
  EXPECT_EQ(documents(), 2);
  EXPECT_TRUE(smtp.messages().empty());
  // Another company's run sees none of them.
  EXPECT_EQ(run("?company_id=acme").body, R"({"generated":0,"items":[],"status":"ok"})");
}

TEST_F(RecurringTest, ABrokenTemplateStopsTheRunAfterTheGoodOnes) {
  save_due("0001", today_plus(-2));
  // The quantity "veel" is accepted when the template is saved and fails when the run makes an
  // invoice of it. Its next run puts it between a good template before it and a good one after it.
  save_due(
      "0002", today_plus(-1), "",
      R"({"line_nr":1,"description":"X","quantity":"veel","unit_price":"1","vat":"standard"})");
  save_due("0003", today_plus(0));
  const auto answer = run();
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, error_body("error.invoice.invalid_quantity"));
  // The run is not undone as a whole: the invoice of 0001 stays although the answer is an error.
  EXPECT_EQ(documents(), 1);
  // One month from its own next run of two days ago, so the dates do not drift when a run comes
  // late.
  EXPECT_EQ(column("recurring_templates", "0001", "next_run"),
            core::today_local().add_days(-2).add_months(1).to_string());
  // The failing template keeps its next run and stays due. So does 0003, which the run did not
  // reach, so a later run stops at 0002 again until that template is changed.
  EXPECT_EQ(column("recurring_templates", "0002", "next_run"), today_plus(-1));
  EXPECT_EQ(column("recurring_templates", "0003", "next_run"), today_plus(0));
}

TEST_F(RecurringTest, ADueDatePastTheCalendarFailsTheTemplateAndLeavesNoDocument) {
  // The largest signed 64-bit number. It can be stored as a term, but no calendar date lies that
  // many days ahead, so the failure comes during the run.
  save_due("0001", today_plus(0), R"("payment_term_days":9223372036854775807)");
  const auto answer = run();
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, error_body("error.internal"));
  EXPECT_EQ(documents(), 0);
  // Still due: the next run moves on together with a generated document, not on a failed attempt.
  EXPECT_EQ(column("recurring_templates", "0001", "next_run"), today_plus(0));
}

TEST_F(RecurringTest, ConcurrentRunsGenerateEachDocumentOnce) {
  constexpr int kTemplates = 12;
  for (int i = 1; i <= kTemplates; ++i) save_due(fmt::format("{:04}", i), today_plus(-1));
  // Sized before the threads start, so no element moves while they run. Each thread writes its own
  // element, and the answers are read after the joins, so no lock is needed.
  std::vector<Answer> answers(4);
  std::vector<std::thread> runs;
  for (auto& answer : answers) runs.emplace_back([&] { answer = run(); });
  for (auto& thread : runs) thread.join();
  int generated = 0;
  for (const auto& answer : answers) {
    // A run that finds its templates already taken by another must still answer 200, with a lower
    // count, and not report a conflict.
    ASSERT_EQ(answer.status, 200) << answer.body;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(answer.body, m, std::regex(R"re(^\{"generated":(\d+),)re")));
    generated += std::stoi(m[1]);
  }
  // How the twelve are divided over the four runs is left open, 12+0+0+0 as well as 5+4+3+0. The
  // sum shows that no template was reported twice, and the row count below that none was stored
  // twice.
  EXPECT_EQ(generated, kTemplates);
  EXPECT_EQ(documents(), kTemplates);
}

}  // namespace
}  // namespace brevano::api
