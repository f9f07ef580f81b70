// POST /api/v1/invoices/:id/peppol over HTTP against the real server, with a
// fake access point on 127.0.0.1: the exact request it receives, the answers
// it may give, the sent marker, and what stops a send before anything goes
// out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.hpp"
#include "documents/peppol.hpp"
#include "documents/ubl.hpp"
#include "net/closed_port.hpp"
#include "net/fake_receiver.hpp"
#include "net/raw_receiver.hpp"
#include "relations/relation.hpp"
#include "storage/invoices.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"

namespace brevano::api {
namespace {

using brevano::testing::closed_loopback_port;
using brevano::testing::FakeReceiver;
using brevano::testing::RawReceiver;
using brevano::testing::Reply;
using invoicing::DocKind;
using testing::Answer;
using testing::ApiTest;
using testing::error_body;

// Each test follows one path: the fixture stores a relation and signs a client in, the test sets
// the access point's address and writes an invoice straight to the database, then asks the server
// to send it. The outcome is read in up to three places: the HTTP answer, the requests the local
// receiver recorded, and the rows of external_refs that mark an invoice as sent. Answers are
// compared as whole JSON strings, so field order matters too. The address and the invoice have to
// be in place before the send, because the server reads both while handling it.
std::string sent_body(std::string_view message_id, std::string_view recipient) {
  return R"({"message_id":")" + std::string(message_id) + R"(","recipient":")" +
         std::string(recipient) + R"(","status":"sent"})";
}

// Carries no recipient, unlike the answer to a fresh send, so comparing bodies tells the two
// outcomes apart although both have status 200.
std::string already_body(std::string_view message_id) {
  return R"({"message_id":")" + std::string(message_id) + R"(","status":"already_sent"})";
}

// Documents go in through the repository rather than the API, so a test can store any kind, number
// or relation without first creating and finalising it over HTTP.
class PeppolTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    relations::Relation relation;
    relation.company_id = "acme";
    relation.id = "000001";
    relation.name = "Klant BV";
    // Deliberately untidy: the tests expect it trimmed, stripped of punctuation, upper-cased and
    // prefixed, so " nl-123.456.789.b01 " becomes "9944:NL123456789B01". The commerce number below
    // is filled in as well, which shows that a usable VAT number takes precedence.
    relation.tax_ident = " nl-123.456.789.b01 ";
    relation.commerce_nr = "87654321";
    add_relation(relation);
    start_signed_in();
  }

  // The access point and its key (stored encrypted) for the company.
  void configure(std::string_view url, std::string_view key = "ap-key",
                 std::string_view company = "acme") {
    set(company, "peppol_ap_url", url);
    set_secret(company, "peppol_api_key", key);
  }
  // Stores a document of the company's relation 000001.
  void add_document(std::string_view id, DocKind kind = DocKind::Invoice,
                    std::optional<std::string> number = "2025-0001",
                    std::string_view relation_id = "000001") {
    invoicing::Invoice document;
    document.company_id = "acme";
    document.id = id;
    document.kind = kind;
    document.number = std::move(number);
    document.relation_id = relation_id;
    document.issue_date = *core::Date::parse("2025-03-01");
    // The number alone decides the status: passing std::nullopt stores a draft, any number a sent
    // document.
    document.status =
        document.number ? invoicing::InvoiceStatus::Sent : invoicing::InvoiceStatus::Draft;
    invoicing::InvoiceLine line;
    line.line_nr = 1;
    line.description = "Advies";
    line.quantity = "1";
    line.unit_price = "100.00";
    document.lines.push_back(line);
    storage::SqliteInvoiceRepository repository(*pool_);
    // A fatal assertion leaves only this helper; the calling test carries on after the failure is
    // recorded.
    ASSERT_TRUE(repository.insert(document));
  }
  // The query is appended as it stands, so it must bring its own "?" and be percent-encoded
  // already. An empty one leaves the company out of the request.
  Answer send(std::string_view id, std::string_view query = "?company_id=acme") {
    return post("/api/v1/invoices/" + std::string(id) + "/peppol" + std::string(query), "", clerk_);
  }
  // Builds the expected XML from the stored document instead of keeping a literal, so tests that
  // compare with it check how the XML is carried, not what it contains. It uses EXPECT because
  // gtest's fatal ASSERT needs a function that returns void.
  std::string ubl_of(std::string_view id) {
    storage::SqliteInvoiceRepository repository(*pool_);
    auto document = repository.get("acme", id);
    EXPECT_TRUE(document && *document);
    auto xml = documents::build_ubl(*pool_, "acme", **document);
    EXPECT_TRUE(xml);
    return xml.value_or("");
  }
  // Counts the whole table, across companies and entity types, so a test expecting an exact number
  // must clear rows left by its earlier sends.
  std::int64_t markers() { return count("SELECT COUNT(*) FROM external_refs"); }
};

TEST_F(PeppolTest, AccessPointReceivesExactlyTheEnvelope) {
  const std::string answer = R"({"id":"AP-77"})";
  // The raw receiver keeps the request as text, so the comparison below also fails on an added,
  // missing or reordered header.
  RawReceiver access_point(
      "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
  // Both trailing slashes go before "/documents" is added.
  configure(access_point.url("/ap//"), "geheime sleutel");
  add_document("inv1");

  EXPECT_EQ(send("inv1").body, sent_body("AP-77", "9944:NL123456789B01"));

  // "2025-0001" is add_document's default number and has to match it. The size of this string also
  // gives the expected Content-Length, in bytes.
  const auto body = documents::peppol_envelope("2025-0001", "9944:NL123456789B01", ubl_of("inv1"));
  ASSERT_EQ(access_point.requests().size(), 1u);
  EXPECT_EQ(access_point.requests()[0],
            "POST /ap/documents HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(access_point.port()) +
                "\r\n"
                "Authorization: Bearer geheime sleutel\r\n"
                "Content-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  // In LIKE each underscore matches one character and % any run, so 2025-03-01T12:00:00+00:00
  // matches with or without a fraction of a second, but a time with another offset does not.
  EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs WHERE company_id = 'acme' AND entity_type "
                  "= 'peppol' AND external_ref = 'AP-77' AND entity_id = 'inv1' AND created_at "
                  "LIKE '____-__-__T__:__:__%+00:00'"),
            1);
}

TEST_F(PeppolTest, EmptyKeyStillSendsTheBearerHeader) {
  RawReceiver access_point;
  configure(access_point.url("/ap"), "");
  add_document("inv1");
  EXPECT_EQ(send("inv1").body, sent_body("sent", "9944:NL123456789B01"));
  ASSERT_EQ(access_point.requests().size(), 1u);
  // Searching with the line ends on both sides pins the value to "Bearer" and a single trailing
  // space, which a parsed header value might not preserve.
  EXPECT_NE(access_point.requests()[0].find("\r\nAuthorization: Bearer \r\n"), std::string::npos);
}

TEST_F(PeppolTest, SecondRequestAnswersFromTheMarkerWithoutSending) {
  FakeReceiver access_point;
  access_point.script({{200, R"({"message_id":"m-1"})", {}}});
  configure(access_point.url("/ap"));
  add_document("inv1");
  EXPECT_EQ(send("inv1").body, sent_body("m-1", "9944:NL123456789B01"));
  // A repeat is not an error to the client: it gets 200 again, with the reference the first send
  // stored.
  const auto again = send("inv1");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, already_body("m-1"));
  EXPECT_EQ(access_point.requests().size(), 1u);
}

// What the access point answers decides the stored reference or the error.
TEST_F(PeppolTest, AnswersOfTheAccessPoint) {
  struct Case {
    Reply reply;
    int status;
    std::string body;
    // Rows expected in external_refs after the send: a refused one must leave none, or the invoice
    // would count as sent.
    std::int64_t markers;
  };
  // A 2xx status alone makes the send succeed; the body only supplies the reference. A string "id"
  // or "message_id" is taken over, anything else becomes "sent". With {"id":7,"message_id":"m-3"}
  // the numeric id is unusable, yet message_id is not tried after it, so the reference is "sent"
  // and not "m-3". A redirect counts as a failure like 404 and 500.
  const std::vector<Case> cases = {
      {{200, R"({"id":"a-1"})", {}}, 200, sent_body("a-1", "9944:NL123456789B01"), 1},
      {{202, R"({"message_id":"m-2"})", {}}, 200, sent_body("m-2", "9944:NL123456789B01"), 1},
      {{200, R"({"id":7,"message_id":"m-3"})", {}},
       200,
       sent_body("sent", "9944:NL123456789B01"),
       1},
      {{204, "", {}}, 200, sent_body("sent", "9944:NL123456789B01"), 1},
      {{299, "<ok/>", {}}, 200, sent_body("sent", "9944:NL123456789B01"), 1},
      {{404, R"({"id":"x"})", {}}, 400, error_body("error.peppol.failed"), 0},
      {{500, "", {}}, 400, error_body("error.peppol.failed"), 0},
      {{302, "", {{"Location", "http://127.0.0.1:1/"}}}, 400, error_body("error.peppol.failed"), 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new receiver for each case keeps the request count below at one; its address is therefore
    // configured again each time.
    FakeReceiver access_point;
    access_point.script({c.reply});
    configure(access_point.url("/ap"));
    const std::string id = "case" + std::to_string(n++);
    add_document(id);
    // Clears the previous case's marker before sending, so the count below belongs to this case
    // alone.
    exec("DELETE FROM external_refs");
    const auto answer = send(id);
    EXPECT_EQ(answer.status, c.status) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(answer.body, c.body) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(markers(), c.markers) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(access_point.requests().size(), 1u);
  }
}

// Everything that ends a send before the access point is contacted.
TEST_F(PeppolTest, RefusalsBeforeAnythingIsSent) {
  FakeReceiver access_point;
  add_document("draft", DocKind::Invoice, std::nullopt);
  add_document("quote", DocKind::Quote, "OFF-2025-0001");
  add_document("order", DocKind::Order, "ORD-2025-0001");
  add_document("credit", DocKind::CreditNote, "CN-2025-0001");
  relations::Relation bare;
  bare.company_id = "acme";
  bare.id = "000002";
  bare.name = "Zonder nummers";
  // Holds no digits, so with no VAT number set either, nothing is left to name a recipient.
  bare.commerce_nr = "geen";
  add_relation(bare);
  add_document("unknown", DocKind::Invoice, "2025-0002", "000002");
  bare.id = "000003";
  add_relation(bare);
  add_document("gone", DocKind::Invoice, "2025-0003", "000003");
  // Leaves the invoice pointing at a relation that no longer exists. That is reported as a missing
  // recipient, not as error.not_found, which is for the invoice itself.
  exec("DELETE FROM relations WHERE id = '000003'");
  // A VAT number of punctuation names no participant.
  bare.id = "000004";
  bare.tax_ident = "...";
  add_relation(bare);
  add_document("punctuation", DocKind::Invoice, "2025-0005", "000004");
  add_document("text", DocKind::Invoice, "2025-0004");
  // Turns the document's only line into a text line, which yields no InvoiceLine.
  exec("UPDATE invoice_lines SET line_type = 'text' WHERE invoice_id = 'text'");

  struct Case {
    // "url" stands for the receiver's address; any other value is stored literally, so both an
    // empty and a blank setting must read as not configured.
    std::string setup;
    std::string id;
    int status;
    std::string key;
  };
  // The cases also fix the order of the checks: "nothing-here" gives not_configured while the
  // address is missing and not_found only once it is set, and the draft likewise is judged only
  // after the address.
  const std::vector<Case> cases = {
      {"", "nothing-here", 400, "error.peppol.not_configured"},
      {"   ", "draft", 400, "error.peppol.not_configured"},
      {"url", "nothing-here", 404, "error.not_found"},
      {"url", "draft", 400, "error.peppol.only_finalized_invoice"},
      {"url", "quote", 400, "error.peppol.only_finalized_invoice"},
      {"url", "order", 400, "error.peppol.only_finalized_invoice"},
      {"url", "credit", 400, "error.peppol.only_finalized_invoice"},
      {"url", "unknown", 400, "error.peppol.no_recipient"},
      {"url", "gone", 400, "error.peppol.no_recipient"},
      {"url", "punctuation", 400, "error.peppol.no_recipient"},
      // A UBL invoice needs an InvoiceLine.
      {"url", "text", 400, "error.invoice.no_lines"},
  };
  // No key is stored in this test, so none of these refusals depends on one.
  for (const auto& c : cases) {
    set("acme", "peppol_ap_url", c.setup == "url" ? access_point.url("/ap") : c.setup);
    const auto answer = send(c.id);
    EXPECT_EQ(answer.status, c.status) << c.id;
    EXPECT_EQ(answer.body, error_body(c.key)) << c.id;
  }
  // One receiver serves all cases, so a single check after the loop covers every refusal.
  EXPECT_TRUE(access_point.requests().empty());
  EXPECT_EQ(markers(), 0);
}

TEST_F(PeppolTest, AnswerWhoseBodyBreaksOffCountsByItsStatus) {
  struct Case {
    std::string head;  // the answer's head; its body is cut off after 11 bytes
    std::string body;
    std::int64_t markers;
  };
  const Case cases[] = {
      // Accepted: the body reads as {}, the invoice is marked sent.
      {"HTTP/1.1 200 OK\r\nContent-Length: 100", sent_body("sent", "9944:NL123456789B01"), 1},
      {"HTTP/1.1 202 Accepted\r\nTransfer-Encoding: chunked",
       sent_body("sent", "9944:NL123456789B01"), 1},
      // Refused: the body is not looked at.
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100",
       error_body("error.peppol.failed"), 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const std::string id = "inv" + std::to_string(++n);
    // Two markers "sent" of one company would meet as one key.
    exec("DELETE FROM external_refs");
    // The table's heads end without a line break because this adds the rest. Only {"id":"AP-1
    // arrives, where 100 bytes or a valid chunk were announced; the visible part of the id must
    // not be used, hence the expected reference "sent".
    RawReceiver access_point(c.head + "\r\nConnection: close\r\n\r\n{\"id\":\"AP-1");
    configure(access_point.url("/ap"));
    add_document(id);
    EXPECT_EQ(send(id).body, c.body);
    // Counts by invoice id, so the marker must belong to this very invoice.
    EXPECT_EQ(count("SELECT COUNT(*) FROM external_refs WHERE entity_id = '" + id + "'"),
              c.markers);
    // A retry answers from the marker and delivers nothing again.
    if (c.markers == 1) {
      EXPECT_EQ(send(id).body, already_body("sent"));
      EXPECT_EQ(access_point.requests().size(), 1u);
    }
  }
}

TEST_F(PeppolTest, UnreachableAccessPoints) {
  // One invoice serves all the cases, since a failed send leaves no marker that would answer the
  // next one.
  add_document("inv1");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/ap", "ap-key"},
      {"ftp://127.0.0.1/ap", "ap-key"},
      {"niet een url", "ap-key"},
  };
  for (const auto& [url, key] : cases) {
    configure(url, key);
    const auto answer = send("inv1");
    EXPECT_EQ(answer.status, 400) << url;
    EXPECT_EQ(answer.body, error_body("error.peppol.unreachable")) << url;
  }
  // A key that cannot be a header value is never sent.
  FakeReceiver access_point;
  // The line break would end the Authorization header and start a second one, so the send has to
  // fail before a request goes out.
  configure(access_point.url("/ap"), "sleutel\r\nX-Extra: 1");
  EXPECT_EQ(send("inv1").body, error_body("error.peppol.unreachable"));
  EXPECT_TRUE(access_point.requests().empty());
  EXPECT_EQ(markers(), 0);
}

TEST_F(PeppolTest, CompanyFromTheQueryWithSettingsFallingBackToDefault) {
  FakeReceiver access_point;
  access_point.script({{200, R"({"id":"d-1"})", {}}});
  // The access point of the company `default` serves acme too.
  configure(access_point.url("/ap"), "k", "default");
  add_document("inv1");
  // Without a company the invoice is looked up under `default`, which has an address but no inv1,
  // hence not_found rather than not_configured.
  EXPECT_EQ(send("inv1", "").body, error_body("error.not_found"));
  // The query value is decoded and trimmed: "%20acme%20" selects acme.
  EXPECT_EQ(send("inv1", "?company_id=%20acme%20").body, sent_body("d-1", "9944:NL123456789B01"));
  ASSERT_EQ(access_point.requests().size(), 1u);
  EXPECT_EQ(access_point.requests()[0].header("Authorization"), "Bearer k");
}

// A blank VAT number, or one of punctuation only, leaves the chamber-of-
// commerce number to name the recipient, in the envelope and the UBL alike.
TEST_F(PeppolTest, RecipientFromTheChamberOfCommerceNumber) {
  FakeReceiver access_point;
  configure(access_point.url("/ap"));
  int number = 1;
  // Both values must behave as if no VAT number were given; "12 34 56 78" then loses its spaces
  // and becomes "0106:12345678".
  for (const std::string tax_ident : {"  ", "..."}) {
    SCOPED_TRACE(tax_ident);
    relations::Relation relation;
    relation.company_id = "acme";
    relation.id = "00001" + std::to_string(number);
    relation.name = "KvK BV";
    relation.tax_ident = tax_ident;
    relation.commerce_nr = "12 34 56 78";
    add_relation(relation);
    const std::string id = "inv" + std::to_string(number);
    add_document(id, DocKind::Invoice, "2025-000" + std::to_string(number), relation.id);
    EXPECT_EQ(send(id).body, sent_body("sent", "0106:12345678"));
    // The receiver is shared by both rounds, so its total equals the round's number and back() is
    // the request just sent.
    ASSERT_EQ(access_point.requests().size(), static_cast<std::size_t>(number));
    EXPECT_NE(access_point.requests().back().body.find(R"("recipient":"0106:12345678")"),
              std::string::npos);
    EXPECT_NE(ubl_of(id).find(R"(<cbc:EndpointID schemeID="0106">12345678</cbc:EndpointID>)"),
              std::string::npos);
    ++number;
  }
}

// Two invoices whose access-point references coincide are both remembered
// as sent: neither goes out a second time.
TEST_F(PeppolTest, CoincidingReferencesKeepBothInvoicesMarked) {
  FakeReceiver access_point;
  // An empty body makes both sends fall back to the reference "sent", which is what makes them
  // coincide.
  access_point.script({{200, "", {}}});
  configure(access_point.url("/ap"));
  add_document("inv1", DocKind::Invoice, "2025-0001");
  add_document("inv2", DocKind::Invoice, "2025-0002");
  EXPECT_EQ(send("inv1").body, sent_body("sent", "9944:NL123456789B01"));
  EXPECT_EQ(send("inv2").body, sent_body("sent", "9944:NL123456789B01"));
  EXPECT_EQ(send("inv1").body, already_body("sent"));
  EXPECT_EQ(send("inv2").body, already_body("sent"));
  EXPECT_EQ(access_point.requests().size(), 2u);
  EXPECT_EQ(markers(), 2);
}

// Simultaneous requests for one invoice reach the access point once; the
// others answer from its marker.
TEST_F(PeppolTest, ConcurrentSendsOfOneInvoiceSendOnce) {
  FakeReceiver access_point;
  access_point.script({{200, R"({"id":"once"})", {}}});
  configure(access_point.url("/ap"));
  add_document("inv1");
  // Keeps the first send unanswered, so the second request arrives while no marker exists yet.
  access_point.hold();
  std::vector<Answer> answers(2);
  std::vector<std::thread> clients;
  // Capturing the loop's reference binds to the vector element, not to a copy, so each thread
  // fills its own slot. The vector must not be resized while they run.
  for (auto& answer : answers) clients.emplace_back([&] { answer = send("inv1"); });
  access_point.wait_for_requests(1);
  // Give the other request time to reach the document's lock; it passes
  // either way when sends are serialised.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Has to come before the joins: a client whose send is still held would never finish.
  access_point.release();
  for (auto& client : clients) client.join();
  EXPECT_EQ(access_point.requests().size(), 1u);
  std::vector<std::string> bodies{answers[0].body, answers[1].body};
  // Either thread may win, so the order of the answers is not fixed. Sorted, the fresh send comes
  // first, because after the same message_id "recipient" precedes "status".
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{sent_body("once", "9944:NL123456789B01"),
                                              already_body("once")}));
  EXPECT_EQ(markers(), 1);
}

// The send waits on the access point without the document's lock: paying
// the invoice meanwhile is not held up.
TEST_F(PeppolTest, APendingSendHoldsUpNothingElse) {
  FakeReceiver access_point;
  access_point.script({{200, R"({"id":"later"})", {}}});
  configure(access_point.url("/ap"));
  add_document("inv1");
  access_point.hold();
  Answer sent;
  std::thread client([&] { sent = send("inv1"); });
  // Makes sure the send is really waiting at the access point before the invoice is paid;
  // otherwise the payment could simply come first.
  access_point.wait_for_requests(1);
  // Runs while the answer is still held. If the send kept the document's lock, this call would
  // wait for a release that only happens after it returns.
  const auto paid = post("/api/v1/invoices/inv1/mark-paid?company_id=acme", "", clerk_);
  EXPECT_EQ(paid.status, 200) << paid.body;
  access_point.release();
  client.join();
  // Read only after the join, as the client thread writes it. The send still succeeds although the
  // invoice became paid in the meantime.
  EXPECT_EQ(sent.body, sent_body("later", "9944:NL123456789B01"));
}

// Nothing is configured and no invoice is stored, so the 401 shows that the session is checked
// before either of those can produce its own error.
TEST_F(PeppolTest, NeedsASession) {
  const auto answer = request("POST", "/api/v1/invoices/inv1/peppol", std::nullopt, "");
  EXPECT_EQ(answer.status, 401);
}

}  // namespace
}  // namespace brevano::api
