// The ledger endpoints over HTTP against the real server, with a fake
// Kastrel service on 127.0.0.1: booking one invoice or a list, detecting the
// service through a manifest folder the test writes, and the connection
// test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "connect/ledger_client.hpp"
#include "net/closed_port.hpp"
#include "net/fake_receiver.hpp"
#include "net/log_capture.hpp"
#include "support/paths.hpp"

namespace brevano::api {
namespace {

namespace fs = std::filesystem;

using brevano::testing::closed_loopback_port;
using brevano::testing::FakeReceiver;
using brevano::testing::LogCapture;
using invoicing::DocKind;
using testing::Answer;
using testing::ApiTest;
using testing::error_body;

// The successful answer the fake gives in most booking tests. Its three values are looked for
// again in the server's answer, in ledger_bookings and in the invoice detail, so changing one here
// means changing those expectations too.
const std::string kBooked =
    R"({"booking_ref":"BK-1","document_number":"V2025-1","already_booked":false})";

// Returns the expected request body byte for byte. Binary mode keeps line endings as they are on
// disk, and a file that cannot be opened gives an empty string, which shows up as a failed
// comparison in the booking test.
std::string golden_request() {
  std::ifstream in(brevano::testing::test_data_dir() / "ledger" / "booking_request.json",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fixture for booking: company acme with one relation and the sent invoice inv1. No ledger address
// is set here, so each test decides through configure() or set() what the server finds.
class LedgerTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The quotes in the name must be escaped in JSON, and the VAT number below ends in a space.
    // How both reach the service is pinned by the golden request, so these values and that file
    // have to change together.
    relations::Relation customer = relation_of("acme", "000001", "Klant \"BV\"");
    customer.tax_ident = "NL123456789B01 ";
    customer.email = "boekhouding@klant.nl";
    customer.street = "Dorpsstraat 1";
    customer.postal_code = "1234 AB";
    customer.city = "Utrecht";
    customer.country = "NL";
    add_relation(customer);
    add_document(invoice("inv1"));
    start_signed_in();
  }

  // Invoice 2025-0007 of relation 000001: a heading, 2 x 50.00 at the
  // standard rate and 1 x 10.00 at the reduced rate.
  static invoicing::Invoice invoice(std::string_view id) {
    // The quantity and price of the middle line come from sample_document; only its number and
    // unit are changed below.
    auto document = sample_document("acme", id, DocKind::Invoice, "2025-0007");
    document.status = invoicing::InvoiceStatus::Sent;
    document.due_date = core::Date::parse("2025-03-31");
    document.reference = "PO-17";
    // This reference is valid only until the insert below, which moves the elements of the vector.
    // Finish all changes to the line before that point.
    auto& advies = document.lines[0];
    advies.line_nr = 2;
    advies.unit = "uur";
    invoicing::InvoiceLine heading;
    heading.line_nr = 1;
    heading.line_type = invoicing::LineType::Text;
    heading.description = "Werkzaamheden maart";
    heading.quantity = "1";
    heading.unit_price = "0.00";
    // The heading goes in front, so the order in the vector matches the line numbers 1, 2 and 3.
    document.lines.insert(document.lines.begin(), heading);
    invoicing::InvoiceLine book;
    book.line_nr = 3;
    // The accented letters take two bytes each in UTF-8, so the golden comparison also covers text
    // outside ASCII.
    book.description = "Boek (één)";
    book.quantity = "1";
    book.unit_price = "10.00";
    book.vat = invoicing::VatTreatment::Reduced;
    document.lines.push_back(book);
    return document;
  }

  // Writes the address and token straight to the store. It can be called after SetUp has signed
  // in, because the server has to pick up the settings at the time of a booking; the refusal test
  // relies on that by changing the address between requests.
  void configure(const std::string& url, std::string_view token = "geheim",
                 std::string_view company = "acme") {
    set(company, "ledger_url", url);
    set_secret(company, "ledger_api_token", token);
  }
  // The default path puts the service below a prefix, so a client that dropped the path of the
  // configured address would miss it.
  static std::string base_of(const FakeReceiver& fake, std::string_view path = "/kastrel") {
    return "http://127.0.0.1:" + std::to_string(fake.port()) + std::string(path);
  }
  // Books as the clerk with an empty request body; the company travels in the query string.
  Answer book(std::string_view id, std::string_view company = "acme") {
    return post("/api/v1/invoices/" + std::string(id) +
                    "/book-in-ledger?company_id=" + std::string(company),
                "", clerk_);
  }
  // Counts over all companies, so a row written under the wrong company is noticed as well.
  std::int64_t bookings() { return count("SELECT COUNT(*) FROM ledger_bookings"); }
};

TEST_F(LedgerTest, BookingAnswersStoresOneRowAndSendsTheDocument) {
  FakeReceiver kastrel;
  kastrel.script({{200, kBooked, {}}});
  // The address ends in three slashes and the token has spaces around it. The request must still
  // arrive with a single slash before "api" and with "Bearer geheim".
  configure(base_of(kastrel, "/kastrel///"), " geheim ");
  set("acme", "ledger_enabled", "false");

  // The booking succeeds although ledger_enabled is "false": that setting does not block this
  // endpoint.
  const auto answer = book("inv1");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(
      answer.body,
      R"({"already_booked":false,"booking_ref":"BK-1","document_number":"V2025-1","status":"booked"})");

  const auto seen = kastrel.requests();
  // An ASSERT, because the lines below index seen[0], which does not exist when nothing was
  // received.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/kastrel/api/v1/sales-invoices/book");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer geheim");
  EXPECT_EQ(seen[0].body, golden_request());
  EXPECT_EQ(count("SELECT COUNT(*) FROM ledger_bookings WHERE company_id = 'acme' AND invoice_id = "
                  "'inv1' AND booking_ref = 'BK-1' AND document_number = 'V2025-1'"),
            1);
  // The stored booking also has to come back in the invoice detail, under the member "ledger".
  EXPECT_NE(get("/api/v1/invoices/inv1?company_id=acme", clerk_)
                .body.find(R"("ledger":{"booking_ref":"BK-1","document_number":"V2025-1"})"),
            std::string::npos);
}

TEST_F(LedgerTest, BookingAgainOverwritesTheRowWithTheLatestAnswer) {
  FakeReceiver kastrel;
  // The answers are handed out in script order. The second is a 201 with already_booked true, so
  // both 200 and 201 must count as success.
  kastrel.script(
      {{200, kBooked, {}},
       {201, R"({"booking_ref":"BK-2","document_number":"V2025-2","already_booked":true})", {}}});
  configure(base_of(kastrel));
  ASSERT_EQ(book("inv1").status, 200);
  // Moves the first booking far into the past. Two bookings in one test can fall within the same
  // second, and then a refreshed booked_at could not be told from an untouched one.
  exec("UPDATE ledger_bookings SET booked_at = '2000-01-01 00:00:00'");

  EXPECT_EQ(
      book("inv1").body,
      R"({"already_booked":true,"booking_ref":"BK-2","document_number":"V2025-2","status":"booked"})");
  EXPECT_EQ(bookings(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ledger_bookings WHERE booking_ref = 'BK-2' AND "
                  "document_number = 'V2025-2' AND booked_at > '2000-01-01 00:00:00'"),
            1);
  // A row that already exists does not stop the second booking from going to the service.
  EXPECT_EQ(kastrel.requests().size(), 2u);
}

TEST_F(LedgerTest, RefusalsBeforeAnythingIsSent) {
  add_document("acme", "quote1", DocKind::Quote, "OFF-2025-0001");
  add_document("acme", "draft1", DocKind::Invoice, std::nullopt);
  add_relation("other", "000001");
  // inv9 exists only under company other, while book() asks for acme, so it must answer 404 just
  // like an id that does not exist.
  add_document("other", "inv9", DocKind::Invoice, "2025-0001");
  FakeReceiver kastrel;
  struct Case {
    std::string id;
    std::optional<std::string> url;  // none: not set at all
    int status;
    std::string key;
  };
  // The quote and the draft have no address set, yet expect their own key. If the address were
  // checked first, both would answer error.ledger.unreachable. The two 404 rows have a working
  // address, so their refusal can only come from the lookup.
  const Case cases[] = {
      {"quote1", std::nullopt, 400, "error.invoice.ubl_only_invoice"},
      {"draft1", std::nullopt, 400, "error.ledger.not_finalized"},
      {"nope", base_of(kastrel), 404, "error.not_found"},
      {"inv9", base_of(kastrel), 404, "error.not_found"},
      {"inv1", std::nullopt, 400, "error.ledger.unreachable"},
      {"inv1", " \t ", 400, "error.ledger.unreachable"},
  };
  for (const auto& c : cases) {
    // Removes the address left by the previous case, so that a case without a url really starts
    // with no setting.
    exec("DELETE FROM settings WHERE key = 'ledger_url'");
    if (c.url) set("acme", "ledger_url", *c.url);
    // A new capture per case keeps the lines of one case out of the next; a refusal of this kind
    // must not log anything.
    LogCapture log{std::string(connect::kLedgerLogTarget)};
    const auto answer = book(c.id);
    EXPECT_EQ(answer.status, c.status) << c.id;
    EXPECT_EQ(answer.body, error_body(c.key)) << c.id;
    EXPECT_TRUE(log.lines().empty()) << c.id;
  }
  EXPECT_TRUE(kastrel.requests().empty());
  EXPECT_EQ(bookings(), 0);
}

// A 409 is treated as a failure, not as an earlier booking. The caller gets only the general key,
// while the status and the body of the service go to the log.
TEST_F(LedgerTest, ConflictIsFailedWithExactlyOneWarningLine) {
  FakeReceiver kastrel;
  kastrel.script({{409, R"({"error":"al geboekt"})", {}}});
  configure(base_of(kastrel));
  LogCapture log{std::string(connect::kLedgerLogTarget)};

  const auto answer = book("inv1");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, error_body("error.ledger.failed"));
  // Comparing with a vector of one element checks the number of lines and the text at once.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "warning|brevano_api::ledger|Kastrel /sales-invoices/book gaf 409 "
                             R"(Conflict: {"error":"al geboekt"})"});
  EXPECT_EQ(bookings(), 0);
}

// A 200 is not enough: the answer here lacks already_booked, so nothing may be stored. Unlike the
// 409 case, the error key carries a reason after a colon.
TEST_F(LedgerTest, SuccessWithoutABookResultIsFailedWithItsReason) {
  FakeReceiver kastrel;
  kastrel.script({{200, R"({"booking_ref":"BK-1","document_number":"V1"})", {}}});
  configure(base_of(kastrel));
  const auto answer = book("inv1");
  EXPECT_EQ(answer.status, 400);
  // Only the start of the body is compared, since the reason follows the colon; the next check
  // looks for the missing field inside it.
  EXPECT_TRUE(answer.body.starts_with(R"({"error_key":"error.ledger.failed:)")) << answer.body;
  EXPECT_NE(answer.body.find("missing field `already_booked`"), std::string::npos) << answer.body;
  EXPECT_EQ(bookings(), 0);
}

TEST_F(LedgerTest, AClosedPortIsUnreachable) {
  configure("http://127.0.0.1:" + std::to_string(closed_loopback_port()));
  const auto answer = book("inv1");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, error_body("error.ledger.unreachable"));
}

TEST_F(LedgerTest, ADeletedRelationIsStillBookedByItsId) {
  FakeReceiver kastrel;
  kastrel.script({{200, kBooked, {}}});
  configure(base_of(kastrel), "");
  // Removes the customer after the invoice was stored. The invoice still holds the relation id,
  // and that id is sent as the name, with null for the other customer members.
  exec("DELETE FROM relations");
  ASSERT_EQ(book("inv1").status, 200);
  const auto seen = kastrel.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The empty token must leave the header out altogether, not send "Bearer " with nothing behind
  // it.
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  EXPECT_NE(
      seen[0].body.find(
          R"("customer":{"external_id":null,"name":"000001","vat_number":null,"address":null,"email":null,"country":null})"),
      std::string::npos)
      << seen[0].body;
}

TEST_F(LedgerTest, BulkReportsEveryIdInOrder) {
  add_document("acme", "draft1", DocKind::Invoice, std::nullopt);
  FakeReceiver kastrel;
  // One scripted answer is enough, because the draft and the unknown id fail before anything is
  // sent.
  kastrel.script({{200, kBooked, {}}});
  configure(base_of(kastrel));

  // The spaces around the company id must be trimmed, otherwise inv1 would not be found.
  const auto answer = post("/api/v1/bulk/book-in-ledger",
                           R"({"company_id":" acme ","ids":["inv1","draft1","nope"]})", clerk_);
  EXPECT_EQ(answer.status, 200);
  // The results follow the order of the ids, and booked plus failed equals total: 1 + 2 = 3. An
  // unknown id gives error.internal here, where the single endpoint answers error.not_found.
  EXPECT_EQ(answer.body,
            R"({"booked":1,"failed":2,"results":[)"
            R"({"already_booked":false,"document_number":"V2025-1","id":"inv1","status":"booked"},)"
            R"({"error_key":"error.ledger.not_finalized","id":"draft1","status":"error"},)"
            R"({"error_key":"error.internal","id":"nope","status":"error"}],"total":3})");
  EXPECT_EQ(kastrel.requests().size(), 1u);
  EXPECT_EQ(bookings(), 1);

  // An empty list is answered with zero counts, and the request count below stays at 1.
  EXPECT_EQ(post("/api/v1/bulk/book-in-ledger", R"({"company_id":"acme","ids":[]})", clerk_).body,
            R"({"booked":0,"failed":0,"results":[],"total":0})");
  EXPECT_EQ(kastrel.requests().size(), 1u);
}

TEST_F(LedgerTest, BulkGoesOnPastAFailingService) {
  add_document(invoice("inv2"));
  FakeReceiver kastrel;
  // The 500 meets inv1 and the 200 meets inv2, as the ids are sent in list order. A loop that
  // stopped at the first failure would never report inv2.
  kastrel.script({{500, "kapot", {}}, {200, kBooked, {}}});
  configure(base_of(kastrel));
  const auto answer =
      post("/api/v1/bulk/book-in-ledger", R"({"company_id":"acme","ids":["inv1","inv2"]})", clerk_);
  EXPECT_EQ(
      answer.body,
      R"({"booked":1,"failed":1,"results":[)"
      R"({"error_key":"error.ledger.failed","id":"inv1","status":"error"},)"
      R"({"already_booked":false,"document_number":"V2025-1","id":"inv2","status":"booked"}],"total":2})");
}

// Fixture for detection and the connection test. It points the manifest folder at a path inside
// the test directory, so manifests installed on the machine cannot influence the outcome.
class LedgerSetupTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Only the path is set; the folder itself does not exist until the first put(), which lets the
    // detect test begin with a missing folder.
    manifests_ = dir_ / "vantor";
    ::setenv("VANTOR_MANIFEST_DIR", manifests_.c_str(), 1);
    start_signed_in();
  }
  // The environment belongs to the whole process, so a variable left behind would reach tests that
  // run later.
  void TearDown() override {
    ::unsetenv("VANTOR_MANIFEST_DIR");
    ApiTest::TearDown();
  }
  // Creates the folder when needed and replaces a file of the same name.
  void put(const std::string& name, const std::string& content) {
    fs::create_directories(manifests_);
    std::ofstream(manifests_ / name, std::ios::binary) << content;
  }
  // The arguments are pasted in without JSON escaping, so they must not contain quotes or
  // backslashes.
  static std::string manifest(std::string_view app, std::string_view version) {
    return R"({"app":")" + std::string(app) + R"(","app_version":")" + std::string(version) +
           R"(","base_url":"http://127.0.0.1:9000/","contract":{"min":"2.0","max":"3.0"},)"
           R"("capabilities":["book"]})";
  }
  fs::path manifests_;
};

TEST_F(LedgerSetupTest, DetectReadsTheManifestFolder) {
  EXPECT_EQ(get("/api/v1/ledger/detect", clerk_).body, R"({"found":false})");

  // None of these entries may be picked: unreadable JSON, a name that is nothing but ".json", an
  // extension in capitals, a manifest of another app and a directory with a matching name. The
  // different versions would show which one was taken by mistake.
  put("broken.json", "{");
  put(".json", manifest("kastrel", "0.1"));
  put("kastrel.JSON", manifest("kastrel", "0.2"));
  put("vexa.json", manifest("vexa", "0.3"));
  fs::create_directories(manifests_ / "old.json");
  EXPECT_EQ(get("/api/v1/ledger/detect", clerk_).body, R"({"found":false})");

  // The valid manifest is added beside the rejected entries, so detection must pass over those and
  // still find this one. Its base_url comes back unchanged, with the slash at the end.
  put("kastrel.json", manifest("kastrel", "2.1.0"));
  const auto answer = get("/api/v1/ledger/detect", clerk_);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"base_url":"http://127.0.0.1:9000/","found":true,"version":"2.1.0"})");
  // Without a session the endpoint answers 401, even though a manifest is there to be found.
  EXPECT_EQ(get("/api/v1/ledger/detect").status, 401);
}

TEST_F(LedgerSetupTest, ConnectionTestAgainstTheHealthPath) {
  FakeReceiver kastrel;
  // A 204 without a body must count as a working connection.
  kastrel.script({{204, "", {}}});
  set("default", "ledger_url", "http://127.0.0.1:" + std::to_string(kastrel.port()) + "/");
  set_secret("default", "ledger_api_token", " tok ");

  // The company id is two encoded spaces. A blank id has to fall back to company default, whose
  // settings were just written.
  const auto ok = get("/api/v1/ledger/test?company_id=%20%20", clerk_);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  const auto seen = kastrel.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The address ends in a slash, yet the path must have only one before "api".
  EXPECT_EQ(seen[0].path, "/api/v1/health");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");

  // The fake does answer now, but with a 401, and that too is reported as unreachable. Leaving
  // company_id out selects default, as the blank one did.
  kastrel.script({{401, "wie?", {}}});
  EXPECT_EQ(get("/api/v1/ledger/test", clerk_).body, error_body("error.ledger.unreachable"));

  set("acme", "ledger_url", "http://127.0.0.1:" + std::to_string(closed_loopback_port()));
  const auto closed = get("/api/v1/ledger/test?company_id=acme", clerk_);
  EXPECT_EQ(closed.status, 400);
  EXPECT_EQ(closed.body, error_body("error.ledger.unreachable"));

  set("acme", "ledger_url", " ");
  EXPECT_EQ(get("/api/v1/ledger/test?company_id=acme", clerk_).body,
            error_body("error.ledger.unreachable"));
  // The two requests are both from company default. Had the blank address of acme fallen back to
  // that of default, the fake would have seen a third.
  EXPECT_EQ(kastrel.requests().size(), 2u);
}

}  // namespace
}  // namespace brevano::api
