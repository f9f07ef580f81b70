// GET /api/v1/invoices/:id/vexa over HTTP against the real server, with a
// fake vexa engine on 127.0.0.1: the "fill" request it makes, the download
// it answers, the company it reads, and its refusals.
#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <string>

#include "api_fixture.hpp"
#include "documents/vexa_templates.hpp"
#include "json/value.hpp"
#include "net/closed_port.hpp"
#include "net/fake_receiver.hpp"
#include "relations/relation.hpp"
#include "storage/invoices.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"

namespace brevano::api {
namespace {

using brevano::testing::FakeReceiver;
using invoicing::DocKind;
using testing::ApiTest;

// Runs the real route against a fake engine whose port is stored as vexa_url, so each test can
// look at both the request made and the download returned.
class VexaSourceTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Both companies get relation 000001, each with its own name, so the customer's name in a
    // request tells which company was read.
    for (const char* company : {"default", "acme"}) {
      add_relation(company, "000001", std::string("Klant van ") + company);
    }
    // Stored under "default" only, yet the tests for acme reach this engine too: the address isn't
    // taken per company.
    ASSERT_TRUE(storage::set_setting(*pool_, "default", "vexa_url",
                                     "http://127.0.0.1:" + std::to_string(engine_.port())));
    // The length is given because the reply contains a zero byte; without it the string would end
    // after "VEXA". The 8 is 4 + 1 + 3, and it lets the tests see that binary content passes
    // through whole.
    engine_.script({{200, std::string("VEXA\0doc", 8), {}}});
    start_signed_in();
  }

  FakeReceiver engine_;
};

// The file name starts with "factuur-" for every kind, quotes and credit notes included. A
// document without a number gets "concept" in the file name but "CONCEPT" in the data sent to the
// engine.
TEST_F(VexaSourceTest, EveryKindDownloadsTheEnginesFillUnderFactuurAndItsNumber) {
  struct Case {
    std::string id;
    DocKind kind;
    std::optional<std::string> number;
    std::string file;
  };
  const Case cases[] = {
      {"draft", DocKind::Invoice, std::nullopt, "factuur-concept.vexa"},
      {"quote", DocKind::Quote, "OFF-1", "factuur-OFF-1.vexa"},
      {"order", DocKind::Order, "ORD-1", "factuur-ORD-1.vexa"},
      {"credit", DocKind::CreditNote, "CN-1", "factuur-CN-1.vexa"},
  };
  for (const auto& c : cases) add_document("acme", c.id, c.kind, c.number);
  for (const auto& c : cases) {
    const auto answer = download("/api/v1/invoices/" + c.id + "/vexa?company_id=acme");
    EXPECT_EQ(answer.status, 200) << c.id << ": " << answer.body;
    EXPECT_EQ(answer.content_type, "application/vexa");
    EXPECT_EQ(answer.disposition, "attachment; filename=\"" + c.file + "\"");
    EXPECT_EQ(answer.body, std::string("VEXA\0doc", 8));

    // The fake keeps the requests of earlier rounds, so the last one belongs to this download.
    const auto seen = engine_.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/fill");
    EXPECT_FALSE(seen.has_header("X-API-Token"));
    const auto body = json::parse(seen.body);
    ASSERT_TRUE(body && body->as_object()) << seen.body;
    // With exactly two members, and both data and template read below, nothing else can be in the
    // body.
    ASSERT_EQ(body->as_object()->size(), 2u) << "no \"to\" in a fill body";
    // Checked on the raw text, because the order of the keys is easier to see there than in the
    // parsed value.
    EXPECT_TRUE(seen.body.starts_with(R"({"data":{"btw":)")) << seen.body;
    // The template has to follow the document's kind; both sides are written out as text to
    // compare them in full.
    EXPECT_EQ(json::to_text(*body->find("template")),
              json::to_text(documents::builtin_vexa_template(c.kind)));
    EXPECT_EQ(*body->find("data")->find("factuurnummer")->as_string(),
              c.number.value_or("CONCEPT"));
    EXPECT_EQ(*body->find("data")->find("klant")->as_string(), "Klant van acme");
  }
}

// The id "doc" exists in both companies, so an id is unique only within its company and the number
// in the file name shows which document was found. %20 is a space and %09 a tab: both are trimmed,
// and a value of only blanks falls back to default.
TEST_F(VexaSourceTest, CompanyIsTheTrimmedQueryValueOrDefault) {
  add_document("default", "doc", DocKind::Invoice, "D-1");
  add_document("acme", "doc", DocKind::Invoice, "A-1");
  struct Case {
    std::string query;
    std::string file;
  };
  const Case cases[] = {
      {"", "factuur-D-1.vexa"},
      {"?company_id=%20%20", "factuur-D-1.vexa"},
      {"?company_id=%20acme%09", "factuur-A-1.vexa"},
  };
  for (const auto& c : cases) {
    const auto answer = download("/api/v1/invoices/doc/vexa" + c.query);
    EXPECT_EQ(answer.status, 200) << c.query;
    EXPECT_EQ(answer.disposition, "attachment; filename=\"" + c.file + "\"") << c.query;
  }
}

TEST_F(VexaSourceTest, RefusalsAndEngineFailures) {
  add_document("acme", "doc", DocKind::Invoice, "A-1");
  const auto not_found = R"({"error_key":"error.not_found"})";
  EXPECT_EQ(download("/api/v1/invoices/nope/vexa?company_id=acme").body, not_found);
  EXPECT_EQ(download("/api/v1/invoices/doc/vexa").body, not_found) << "another company's";
  // Both documents were refused before the engine was asked.
  EXPECT_TRUE(engine_.requests().empty());
  // The document does exist in acme; this request is refused because it carries no token.
  EXPECT_EQ(get("/api/v1/invoices/doc/vexa?company_id=acme").status, 401);

  struct Case {
    std::vector<brevano::testing::Reply> replies;
    int status;
    std::string body;
  };
  // Any error status of the engine becomes a 400 with one key, and its own text "kapot" isn't
  // passed on. An empty body with status 200 is no error and arrives as an empty download.
  const Case cases[] = {
      {{{500, "kapot", {}}}, 400, R"({"error_key":"error.vexa.failed"})"},
      {{{404, "", {}}}, 400, R"({"error_key":"error.vexa.failed"})"},
      {{{200, "", {}}}, 200, ""},
  };
  for (const auto& c : cases) {
    engine_.script(c.replies);
    const auto answer = download("/api/v1/invoices/doc/vexa?company_id=acme");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
}

// An engine that can't be reached has its own key, apart from error.vexa.failed for one that
// answers with an error.
TEST_F(VexaSourceTest, StoppedEngineIsUnreachable) {
  add_document("default", "doc", DocKind::Invoice, std::nullopt);
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(brevano::testing::closed_loopback_port());
  // Replaces the address from SetUp while the server is already running, so the route has to read
  // the setting at the time of the request.
  ASSERT_TRUE(storage::set_setting(*pool_, "default", "vexa_url", closed));
  const auto answer = download("/api/v1/invoices/doc/vexa");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, R"({"error_key":"error.vexa.unreachable"})");
}

}  // namespace
}  // namespace brevano::api
