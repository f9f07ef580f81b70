// Reminders over HTTP against the real server and a fresh database: the
// preview with its refusals, the letter as PDF, sending by post and by
// e-mail (through a real SMTP server on 127.0.0.1) with the reminder log,
// the overdue list and the automatic run.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/dunning/send.hpp"
#include "api_fixture.hpp"
#include "core/clock.hpp"
#include "relations/relation.hpp"
#include "storage/dunning_seed.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"
#include "support/smtp_server.hpp"

namespace brevano::api {
namespace {

using testing::Answer;
using testing::ApiTest;
using testing::created_id;
using testing::error_body;
using testing::kLine;

// Follows invoices through the reminder steps: create and finalise over HTTP, preview or print,
// send, then compare the reminder log with what was answered. Due dates are counted back from
// today with days_ago, so an invoice is equally late on whatever day the tests run. The seeded
// levels fall due after 7, 21 and 35 days, and the tests pick the lateness around those limits.
// Sending writes the log that decides the next level, whereas previews and PDFs leave it alone.
// The automatic run is called directly on the server's state instead of over HTTP.
std::string days_ago(int days) {
  return core::today_local().add_days(-days).to_string();
}

// The number stays empty for drafts and when creating or finalising failed; the id is empty only
// when creation gave none.
struct Document {
  std::string id;
  std::string number;
};

class DunningRemindersTest : public ApiTest {
 protected:
  // The three relations cover the address cases: a usable e-mail address, none at all, and one
  // made of spaces. Each also has its own language. The levels are seeded before the server
  // starts.
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_TRUE(storage::seed_dunning_defaults(*pool_, "default"));
    add_relation("000001", "Klant BV", "klant@example.com", core::DocLang::Nl);
    add_relation("000002", "Kunde GmbH", std::nullopt, core::DocLang::De);
    add_relation("000003", "Client SA", "   ", core::DocLang::Fr);
    start(/*single_user=*/true);
  }

  // This name hides the base class version inside the fixture, which is why the base is called
  // with its qualified name at the end.
  void add_relation(std::string_view id, std::string_view name, std::optional<std::string> email,
                    core::DocLang lang) {
    auto relation = relation_of("default", id, name);
    relation.email = std::move(email);
    relation.lang = lang;
    relation.street = "Dorpsstraat 1";
    relation.postal_code = "1234 AB";
    relation.city = "Utrecht";
    ApiTest::add_relation(relation);
  }

  // A document due `overdue` days ago (none: no due date), finalised unless
  // `draft`.
  Document document(std::optional<int> overdue, std::string_view relation = "000001",
                    std::string_view kind = "invoice", bool draft = false) {
    // The issue date lies 14 days before the due date: 10 days overdue means issued 24 days ago,
    // and -3 means issued 11 days ago and due in three days. Without a due date the invoice is
    // issued 14 days ago.
    std::string body = R"({"kind":")" + std::string(kind) + R"(","relation_id":")" +
                       std::string(relation) + R"(","issue_date":")" +
                       days_ago(overdue.value_or(0) + 14) + "\"";
    if (overdue) body += R"(,"due_date":")" + days_ago(*overdue) + "\"";
    body += R"(,"lines":[)" + std::string(kLine) + "]}";
    const auto created = post("/api/v1/invoices", body);
    Document doc{created_id(created), ""};
    // An empty id means creation failed, and finalising would then call a path without an id.
    // Drafts stop here too, still without a number.
    if (doc.id.empty() || draft) return doc;
    std::smatch m;
    const auto finalized = post("/api/v1/invoices/" + doc.id + "/finalize", "");
    // The number is taken from the finalise answer, since the server assigns it. If the answer has
    // no number, the failure is recorded with the body and the caller gets a document with an
    // empty number.
    if (!std::regex_match(finalized.body, m, std::regex(R"re(.*"number":"([^"]+)".*)re"))) {
      ADD_FAILURE() << finalized.body;
      return doc;
    }
    doc.number = m[1];
    return doc;
  }

  Answer preview(const Document& doc, std::string_view query = "") {
    return get("/api/v1/invoices/" + doc.id + "/dunning/preview" + std::string(query));
  }
  // The default empty object means the default company, the e-mail channel and the next level that
  // is due.
  Answer send(const Document& doc, std::string_view body = "{}") {
    return post("/api/v1/invoices/" + doc.id + "/dunning", body);
  }

  // The reminder log as "invoice|level|channel|amount_due|costs", oldest first.
  std::vector<std::string> log_rows() {
    // Ordering by rowid gives insertion order, so rows written at the same moment still come out
    // in the order they were logged.
    auto rows = pool_->fetch_all(
        "SELECT invoice_id || '|' || level_ordinal || '|' || channel || '|' || amount_due || '|' "
        "|| costs FROM dunning_log ORDER BY rowid",
        [](storage::Row& row) { return row.text_at(0); });
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<std::string>{});
  }

  void set(std::string_view key, std::string_view value) { ApiTest::set("default", key, value); }
};

TEST_F(DunningRemindersTest, PreviewShowsTheDueReminderFilledIn) {
  // Ten days is past the 7 of level 1 and short of the 21 of level 2, so the first reminder is
  // chosen.
  const auto doc = document(10);
  const auto issued = days_ago(24);
  const auto due = days_ago(10);
  const auto answer = preview(doc);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json");
  // The letter writes amounts the Dutch way, € 121,00, while the JSON fields use 121.00. The last
  // raw string needs its own delimiter x, because the text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string early.
  EXPECT_EQ(answer.body,
            R"({"body":"Beste Klant BV,\n\nUit onze administratie blijkt dat factuur )" +
                doc.number + " van " + issued + ", met vervaldatum " + due +
                R"(, nog openstaat. Het openstaande bedrag is € 121,00.\n\nWij verzoeken u )"
                R"(vriendelijk € 121,00 over te maken op onze rekening. Mocht uw betaling en dit )"
                R"(bericht elkaar gekruist hebben, dan kunt u deze als niet verzonden )"
                R"(beschouwen.\n\nMet vriendelijke groet","customer_email":"klant@example.com",)"
                R"("days_overdue":10,"fee":"0","interest":"0","lang":"nl",)"
                R"("level":{"name":"Betalingsherinnering","ordinal":1},"outstanding":"121.00",)"
                R"("segment":"zakelijk","subject":"Herinnering: factuur )" +
                doc.number + R"x( (Betalingsherinnering)","total":"121.00"})x");
  // Previewing stores nothing: the same level again.
  EXPECT_EQ(preview(doc).body, answer.body);
  EXPECT_TRUE(log_rows().empty());
}

TEST_F(DunningRemindersTest, PreviewOfAnAskedLevelWithCostsInTheCustomersLanguage) {
  // Three days before the due date: negative days, no interest.
  const auto doc = document(-3, "000002");
  // Level 2 is shown although the invoice is not due yet, because an explicit level skips the
  // check on days. The blank company falls back to default.
  const auto answer = preview(doc, "?level=2&company_id=%20");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The fixed costs of level 2 are added to the open amount: 121.00 + 15 = 136.00. The relation's
  // language selects the German text.
  EXPECT_NE(answer.body.find("offene Betrag betr\u00e4gt € 121,00. Zus\u00e4tzlich berechnen wir "
                             "€ 15,00 an Kosten.\\n\\nBitte \u00fcberweisen Sie € 136,00 "),
            std::string::npos)
      << answer.body;
  // The relation has no address, which is given as null and does not stop a preview.
  EXPECT_NE(answer.body.find(R"("customer_email":null,"days_overdue":-3,"fee":"15",)"
                             R"("interest":"0","lang":"de","level":{"name":"Aanmaning",)"
                             R"("ordinal":2},"outstanding":"121.00",)"),
            std::string::npos)
      << answer.body;
  EXPECT_NE(answer.body.find(R"("total":"136.00"})"), std::string::npos) << answer.body;
}

TEST_F(DunningRemindersTest, DeletedRelationPreviewsWithItsIdAndDefaults) {
  const auto doc = document(10, "000002");
  storage::SqliteRelationRepository relations(*pool_);
  // The relation is removed after the invoice was finalised, so the invoice still refers to an id
  // that no longer exists.
  ASSERT_TRUE(relations.remove("default", "000002"));
  const auto answer = preview(doc);
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The id takes the place of the name. The language becomes nl, although the deleted relation had
  // German, so nothing of the relation is remembered with the invoice.
  EXPECT_EQ(answer.body.rfind(R"({"body":"Beste 000002,\n\n)", 0), 0u) << answer.body;
  EXPECT_NE(answer.body.find(R"("customer_email":null,)"), std::string::npos);
  EXPECT_NE(answer.body.find(R"("lang":"nl",)"), std::string::npos);
  EXPECT_NE(answer.body.find(R"("segment":"zakelijk",)"), std::string::npos);
  // By e-mail it cannot go; by post it can.
  EXPECT_EQ(send(doc).body, error_body("error.delivery.no_email"));
  EXPECT_EQ(send(doc, R"({"channel":"post"})").status, 200);
}

TEST_F(DunningRemindersTest, StoredTextsAndTheirFallbacks) {
  // At 40 days all three levels are due, yet a preview without a level shows level 1, because
  // nothing has been logged for this invoice.
  const auto doc = document(40);
  const auto subject_of = [&](std::string_view query) {
    const auto body = preview(doc, query).body;
    std::smatch m;
    // The match object holds iterators into the searched string, so the string must be a named
    // variable that lives until the result is copied out.
    const std::string text(body);
    std::regex_search(text, m, std::regex(R"re("subject":"([^"]*)")re"));
    return std::string(m[1]);
  };
  // Known placeholders are filled in, while the unknown {onbekend} and the unclosed {open must
  // come out unchanged instead of failing or vanishing.
  ASSERT_EQ(
      put("/api/v1/dunning/texts",
          R"({"level_ordinal":1,"segment":"*","subject":"{niveau}: {totaal} na {dagen_te_laat} dagen {onbekend} {open","body":"{klant}"})")
          .status,
      200);
  EXPECT_EQ(subject_of(""), "Betalingsherinnering: € 121,00 na 40 dagen {onbekend} {open");
  // The segment's own text hides "*", and a blank part falls back to the
  // built-in text of the language.
  ASSERT_EQ(put("/api/v1/dunning/texts",
                R"({"level_ordinal":1,"segment":"zakelijk","subject":" ","body":"eigen"})")
                .status,
            200);
  EXPECT_EQ(subject_of(""), "Herinnering: factuur " + doc.number + " (Betalingsherinnering)");
  // Level 3: statutory costs of at least 40 and 8 % interest over 40 days.
  const auto third = preview(doc, "?level=3").body;
  EXPECT_NE(
      third.find(R"("fee":"40","interest":"1.06","lang":"nl",)"
                 R"("level":{"name":"Laatste sommatie","ordinal":3},"outstanding":"121.00",)"),
      std::string::npos)
      << third;
}

TEST_F(DunningRemindersTest, ReminderRefusals) {
  const auto quote = document(10, "000001", "quote", /*draft=*/true);
  const auto draft = document(10, "000001", "invoice", /*draft=*/true);
  const auto undated = document(std::nullopt);
  // The payment is written with an exponent: 1.21e2 is 121, exactly the open amount, so nothing
  // remains to remind about.
  const auto paid = document(10);
  ASSERT_EQ(post("/api/v1/invoices/" + paid.id + "/payments", R"({"amount":"1.21e2"})").status,
            200);
  // Six days is one short of the 7 that level 1 needs.
  const auto early = document(6);
  // With level 1 logged, the next candidate is level 2, which needs 21 days, so at 10 days nothing
  // is due.
  const auto sent_one = document(10);
  ASSERT_EQ(send(sent_one, R"({"channel":"post"})").status, 200);
  struct Case {
    std::string name;
    std::string path;
    int status;
    std::string body;
  };
  // The path is either a bare invoice id, to which the loop adds each route, or an id that already
  // has its route and query.
  const std::vector<Case> cases = {
      {"quote", quote.id, 400, error_body("error.dunning.only_invoice")},
      {"draft", draft.id, 400, error_body("error.dunning.not_finalized")},
      {"no due date", undated.id, 400, error_body("error.dunning.no_due_date")},
      {"paid in full", paid.id, 400, error_body("error.dunning.not_open")},
      {"6 days", early.id, 400, error_body("error.dunning.nothing_due")},
      {"level 1 sent, 10 days", sent_one.id, 400, error_body("error.dunning.nothing_due")},
      {"unknown invoice", "0123456789abcdef0123456789abcdef", 404, error_body("error.not_found")},
      {"other company", early.id + "/dunning/preview?company_id=acme", 404,
       error_body("error.not_found")},
      {"unknown level", early.id + "/dunning/preview?level=9", 404, error_body("error.not_found")},
  };
  for (const auto& c : cases) {
    for (const std::string suffix : {"/dunning/preview", "/dunning/pdf"}) {
      // Cases with their own query are previews only.
      const bool own = c.path.find('?') != std::string::npos;
      if (own && suffix == "/dunning/pdf") continue;
      // Cases with their own query are used as they stand; adding a suffix would put it inside the
      // query value.
      const auto answer = get("/api/v1/invoices/" + c.path + (own ? "" : suffix));
      EXPECT_EQ(answer.status, c.status) << c.name << suffix;
      EXPECT_EQ(answer.body, c.body) << c.name << suffix;
    }
    if (c.path.find('?') == std::string::npos) {
      // The path doubles as the invoice id, which works because these cases hold nothing else.
      // Sending must refuse with the same body as preview and PDF, so the three routes share their
      // conditions.
      EXPECT_EQ(send({c.path, ""}).body, c.body) << c.name;
    }
  }
  const auto bad_level = get("/api/v1/invoices/" + early.id + "/dunning/preview?level=abc");
  EXPECT_EQ(bad_level.status, 400);
  EXPECT_EQ(bad_level.body.rfind("Failed to deserialize query string: ", 0), 0u);
  // Asking for a level that is not yet due works.
  EXPECT_EQ(preview(early, "?level=1").status, 200);
  // The single row is the reminder sent while preparing the cases; none of the refused sends added
  // one.
  EXPECT_EQ(log_rows().size(), 1u);
}

// The stream is a temporary and closes at the end of its statement, so the file is complete before
// pdftotext reads it. The final dash sends the text to standard output. Each call overwrites the
// same letter.pdf in the given directory.
std::string pdf_text(const std::string& pdf, const std::filesystem::path& dir) {
  const auto file = dir / "letter.pdf";
  std::ofstream(file, std::ios::binary) << pdf;
  return brevano::testing::command_output("pdftotext -layout '" + file.string() + "' -");
}

TEST_F(DunningRemindersTest, LetterPdfShowsTheAmounts) {
  const auto doc = document(40);
  // A client of its own gives direct access to the response headers.
  httplib::Client client("127.0.0.1", server_->port());
  const auto answer = client.Get("/api/v1/invoices/" + doc.id + "/dunning/pdf?level=3");
  // Without a response there is nothing behind the arrow operator, so the test has to stop here
  // instead of continuing.
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(answer->get_header_value("Content-Disposition"),
            "inline; filename=\"aanmaning-" + doc.number + ".pdf\"");
  ASSERT_EQ(answer->body.rfind("%PDF-", 0), 0u);
  const auto text = pdf_text(answer->body, dir_);
  // The total is the sum of the three lines above it: 121.00 + 40.00 + 1.06 = 162.06. Level 3 was
  // asked for explicitly, as no earlier level has been sent.
  for (const std::string& expected : std::vector<std::string>{
           "Klant BV", "Dorpsstraat 1", "1234 AB Utrecht", "Factuur " + doc.number, "Openstaand",
           "€ 121,00", "Incassokosten", "€ 40,00", "Rente", "€ 1,06", "Te voldoen", "€ 162,06",
           "Herinnering: factuur " + doc.number + " (Laatste sommatie)"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_TRUE(log_rows().empty());
}

TEST_F(DunningRemindersTest, FileNameThatCannotBeAHeaderIsRefused) {
  const auto doc = document(10);
  // The line break is written straight into the table, since numbers are normally assigned on
  // finalising. Carriage return and line feed end a header line, so such a number cannot be part
  // of the file name header.
  exec("UPDATE invoices SET number = 'A' || char(13) || char(10) || 'B' WHERE id = '" + doc.id +
       "'");
  const auto answer = get("/api/v1/invoices/" + doc.id + "/dunning/pdf");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
  // The refusal must replace the document entirely, with no part of the PDF in the body.
  EXPECT_EQ(answer.body.find("%PDF"), std::string::npos);
}

TEST_F(DunningRemindersTest, SendingByPostLogsTheLevelAndMovesOn) {
  // This relation has no e-mail address, so the error tells which channel the server took. At 40
  // days all three levels are available.
  const auto doc = document(40, "000002");
  // "post" only when written exactly so; the rest takes the e-mail road,
  // which needs an address.
  for (const std::string channel : {"Post", "post ", "POST", "email", ""}) {
    // These failures log nothing, which is why the first send by post below still gets level 1.
    EXPECT_EQ(send(doc, R"({"channel":")" + channel + R"("})").body,
              error_body("error.delivery.no_email"))
        << channel;
  }
  EXPECT_EQ(send(doc, R"({"channel":"post","company_id":"  "})").body,
            R"({"channel":"post","level":1,"printable":true,"status":"sent"})");
  EXPECT_EQ(send(doc, R"({"channel":"post"})").body,
            R"({"channel":"post","level":2,"printable":true,"status":"sent"})");
  // An explicit level is sent again whatever was logged before.
  EXPECT_EQ(send(doc, R"({"channel":"post","level":1})").body,
            R"({"channel":"post","level":1,"printable":true,"status":"sent"})");
  // The log now holds 1, 2 and 1 again. The next level is 3, so the highest level sent counts and
  // not the latest row; otherwise level 2 would be repeated.
  EXPECT_EQ(send(doc, R"({"channel":"post"})").body,
            R"({"channel":"post","level":3,"printable":true,"status":"sent"})");
  EXPECT_EQ(send(doc, R"({"channel":"post"})").body, error_body("error.dunning.nothing_due"));
  // Level 3: statutory costs 40.00 and interest 1.06 (40 days at 8 %).
  EXPECT_EQ(log_rows(), (std::vector<std::string>{
                            doc.id + "|1|post|121.00|0",
                            doc.id + "|2|post|121.00|15",
                            doc.id + "|1|post|121.00|0",
                            doc.id + "|3|post|121.00|41.06",
                        }));
  // A level must be a JSON number; the string form is refused with 422 instead of being converted.
  const auto body_errors = send(doc, R"({"level":"1"})");
  EXPECT_EQ(body_errors.status, 422);
  // A repeated key is refused as well, so neither of the two channels is silently preferred.
  EXPECT_EQ(send(doc, R"({"channel":"post","channel":"email"})").status, 422);
}

TEST_F(DunningRemindersTest, SendBodyArrayFormNeedsItsFirstElement) {
  const auto doc = document(40, "000002");
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // The cases share one invoice and run in order. The array lists company, channel and level. The
  // failing cases log nothing, so the first one by post gets level 1; the last asks for level 1
  // explicitly and therefore succeeds although it was already sent.
  const Case cases[] = {
      {"[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 0, expected "
       "struct SendBody with 3 elements at line 1 column 2"},
      // Null stands for the company; the rest read as none.
      {"[null]", 400, error_body("error.delivery.no_email")},
      {"{}", 400, error_body("error.delivery.no_email")},
      {R"([null,"post"])", 200, R"({"channel":"post","level":1,"printable":true,"status":"sent"})"},
      {R"(["default","post",1])", 200,
       R"({"channel":"post","level":1,"printable":true,"status":"sent"})"},
  };
  for (const auto& c : cases) {
    const auto answer = send(doc, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
}

TEST_F(DunningRemindersTest, ConcurrentSendsNeverRepeatALevel) {
  const auto doc = document(40, "000002");
  std::vector<std::thread> senders;
  // The vector gets its full size before any thread starts, so it never reallocates while the
  // threads write, and each thread writes to its own element.
  std::vector<std::string> answers(6);
  for (auto& answer : answers) {
    senders.emplace_back([&] { answer = send(doc, R"({"channel":"post"})").body; });
  }
  for (auto& sender : senders) sender.join();
  // Six requests compete for three levels that are all due at 40 days. Three must win a level and
  // three must find nothing left. If choosing a level and logging it could interleave, two
  // requests would send the same one.
  EXPECT_EQ(std::count(answers.begin(), answers.end(), error_body("error.dunning.nothing_due")), 3);
  auto levels = pool_->fetch_all("SELECT level_ordinal FROM dunning_log ORDER BY level_ordinal",
                                 [](storage::Row& row) { return row.integer_at(0); });
  ASSERT_TRUE(levels);
  // Each level occurs once, so the successful answers did not share one.
  EXPECT_EQ(*levels, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(DunningRemindersTest, LogRowOfAnEmailedReminder) {
  brevano::testing::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.ready()) << smtp.failure();
  const auto doc = document(10);
  // No SMTP host: nothing sent, nothing logged, the same level next time.
  EXPECT_EQ(send(doc).body, error_body("error.delivery.failed"));
  EXPECT_TRUE(log_rows().empty());

  // The mail server is configured after the failed attempt, so this send is a retry of the same
  // invoice and must still get level 1.
  use_smtp(smtp.port());
  EXPECT_EQ(send(doc).body, R"({"channel":"email","level":1,"printable":false,"status":"sent"})");
  auto row = pool_->fetch_one("SELECT id || '|' || sent_at FROM dunning_log",
                              [](storage::Row& r) { return r.text_at(0); });
  ASSERT_TRUE(row);
  // The id is 32 hexadecimal digits. The time has an offset from UTC and either no fraction or one
  // of 3, 6 or 9 digits.
  EXPECT_TRUE(std::regex_match(
      *row, std::regex(R"([0-9a-f]{32}\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?)"
                       R"([+-]\d\d:\d\d)")))
      << *row;
  // The date starts at position 33, after the 32 digits of the id and the separator, and is the
  // local date.
  EXPECT_EQ(row->substr(33, 10), core::today_local().to_string());
  EXPECT_EQ(log_rows(), std::vector<std::string>{doc.id + "|1|email|121.00|0"});

  const auto received = smtp.messages();
  ASSERT_EQ(received.size(), 1u);
  // Passing the directory also stores the attachments there, numbered from 1, which is where the
  // file read below comes from.
  auto report = brevano::testing::SmtpTestServer::inspect(received[0].file, dir_);
  EXPECT_EQ(report["to_name"], "Klant BV");
  EXPECT_EQ(report["to_address"], "klant@example.com");
  EXPECT_EQ(report["subject"], "Herinnering: factuur " + doc.number + " (Betalingsherinnering)");
  EXPECT_EQ(report["text"].rfind("Beste Klant BV,\n\nUit onze administratie", 0), 0u)
      << report["text"];
  EXPECT_EQ(report["attachments"], "1");
  EXPECT_EQ(report["attachment_1_filename"], "aanmaning-" + doc.number + ".pdf");
  EXPECT_EQ(report["attachment_1_type"], "application/pdf");
  std::ifstream attached(dir_ / "1", std::ios::binary);
  // Reads the attachment as raw bytes up to the end of the stream; the empty braces are the end
  // iterator.
  const std::string pdf{std::istreambuf_iterator<char>(attached), {}};
  EXPECT_NE(pdf_text(pdf, dir_).find("€ 121,00"), std::string::npos);
}

TEST_F(DunningRemindersTest, OverdueListShowsOpenInvoicesPastDueNewestFirst) {
  EXPECT_EQ(get("/api/v1/dunning/overdue").body, R"({"items":[]})");
  const auto long_ago = document(40);
  const auto reminded = document(40);
  // Logs level 1 for one of two equally late invoices, so their entries differ in last and next
  // level.
  ASSERT_EQ(send(reminded, R"({"channel":"post"})").status, 200);
  const auto partly = document(10);
  // A partial payment keeps the invoice on the list with 121 - 21 = 100 still open.
  ASSERT_EQ(post("/api/v1/invoices/" + partly.id + "/payments", R"({"amount":"21"})").status, 200);
  // One day late is enough to be listed but too early for level 1, so its next level is null.
  const auto yesterday = document(1);
  // Creation times a second apart, so "newest first" is one order.
  int second = 0;
  for (const auto* doc : {&long_ago, &reminded, &partly, &yesterday}) {
    exec("UPDATE invoices SET created_at = '2026-01-01 00:00:0" + std::to_string(second++) +
         "' WHERE id = '" + doc->id + "'");
  }
  // Not listed: due today, a draft, no due date, paid in full, a quote.
  document(0);
  document(10, "000001", "invoice", /*draft=*/true);
  document(std::nullopt);
  const auto paid = document(10);
  ASSERT_EQ(post("/api/v1/invoices/" + paid.id + "/mark-paid", "").status, 200);
  const auto quote = document(10, "000001", "quote");

  // Builds one expected entry. The last and next level are inserted as raw JSON, so the caller
  // passes null, a number or a whole object.
  const auto item = [](const Document& doc, int days, std::string_view last, std::string_view next,
                       std::string_view open) {
    return R"({"days_overdue":)" + std::to_string(days) + R"(,"due_date":")" + days_ago(days) +
           R"(","id":")" + doc.id + R"(","last_level_sent":)" + std::string(last) +
           R"(,"next_level":)" + std::string(next) + R"(,"number":")" + doc.number +
           R"(","outstanding":")" + std::string(open) + R"(","relation_id":"000001"})";
  };
  const std::string first = R"({"name":"Betalingsherinnering","ordinal":1})";
  const auto answer = get("/api/v1/dunning/overdue?company_id=%20");
  EXPECT_EQ(answer.status, 200);
  // The reminded invoice is offered level 2 although 40 days is also past the 35 of level 3:
  // levels are taken one at a time.
  EXPECT_EQ(answer.body,
            R"({"items":[)" + item(yesterday, 1, "null", "null", "121.00") + "," +
                item(partly, 10, "null", first, "100.00") + "," +
                item(reminded, 40, "1", R"({"name":"Aanmaning","ordinal":2})", "121.00") + "," +
                item(long_ago, 40, "null", first, "121.00") + "]}");
  EXPECT_EQ(get("/api/v1/dunning/overdue?company_id=acme").body, R"({"items":[]})");
  // An inactive level is never offered.
  ASSERT_EQ(post("/api/v1/dunning/levels",
                 R"({"id":"0001","ordinal":1,"name":"Uit","days_after_due":7,"active":false})")
                .status,
            200);
  EXPECT_NE(
      get("/api/v1/dunning/overdue")
          .body.find(item(long_ago, 40, "null", R"({"name":"Aanmaning","ordinal":2})", "121.00")),
      std::string::npos);
  (void)quote;
}

TEST_F(DunningRemindersTest, AutomaticRunsSendOneLevelAtATime) {
  const auto doc = document(40);
  // This invoice and the next have no usable address. They are passed over in each run without
  // being counted, logged or stopping it.
  const auto unreachable = document(40, "000002");
  const auto blank_address = document(40, "000003");
  document(40, "000001", "quote");
  // Three days late is below the 7 of level 1, so this one never qualifies.
  document(3);
  // Without an SMTP host every e-mail fails: nothing is logged.
  auto count = run_auto_dunning(*state_, "default");
  ASSERT_TRUE(count) << count.error().display();
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(log_rows().empty());

  brevano::testing::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.ready()) << smtp.failure();
  use_smtp(smtp.port());
  // Each run sends one level for the one invoice that can be mailed, so three runs use up the
  // three levels and the fourth finds nothing, even though every level was due from the start.
  for (std::uint64_t expected : {1u, 1u, 1u, 0u}) {
    count = run_auto_dunning(*state_, "default");
    ASSERT_TRUE(count) << count.error().display();
    EXPECT_EQ(*count, expected);
  }
  EXPECT_EQ(log_rows(), (std::vector<std::string>{
                            doc.id + "|1|email|121.00|0",
                            doc.id + "|2|email|121.00|15",
                            doc.id + "|3|email|121.00|41.06",
                        }));
  const auto received = smtp.messages();
  ASSERT_EQ(received.size(), 3u);
  // Index 1 is the second message received, which belongs to level 2.
  EXPECT_EQ(brevano::testing::SmtpTestServer::inspect(received[1].file)["subject"],
            "Herinnering: factuur " + doc.number + " (Aanmaning)");
  (void)unreachable;
  (void)blank_address;
}

TEST_F(DunningRemindersTest, AutomaticRunEndsWhenTheLogCannotBeWritten) {
  document(40);
  document(40);
  brevano::testing::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.ready()) << smtp.failure();
  use_smtp(smtp.port());
  // The trigger lets the first insert through, as the table is empty then, and aborts the second,
  // which sees one row. This makes logging fail halfway through a run.
  exec(
      "CREATE TRIGGER full_log BEFORE INSERT ON dunning_log WHEN (SELECT count(*) FROM "
      "dunning_log) >= 1 BEGIN SELECT RAISE(ABORT, 'log full'); END");
  const auto count = run_auto_dunning(*state_, "default");
  ASSERT_FALSE(count);
  // A storage error ends the run and is returned, unlike a failed e-mail. Continuing without a log
  // could send the same level again later, because the log decides what comes next.
  EXPECT_EQ(count.error().kind(), core::DomainError::Kind::Storage);
  // The first reminder stays logged; the second went out without a row.
  EXPECT_EQ(log_rows().size(), 1u);
  // Two messages against one row show that the e-mail leaves before its row is written.
  EXPECT_EQ(smtp.messages().size(), 2u);
}

}  // namespace
}  // namespace brevano::api
