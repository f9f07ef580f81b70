// Share links and the public document routes over HTTP: one link per
// document (also under simultaneous first requests), its expiry from the
// company's setting, the customer's view to the byte, the PDF and its limit,
// accepting a quote once, paying through a fake Mollie on 127.0.0.1 within
// the limit it shares with the PDF, and a 404 for every token that is not a
// live one.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/public_doc/public_doc.hpp"
#include "api_fixture.hpp"
#include "net/fake_receiver.hpp"
#include "storage/companies.hpp"
#include "storage/payments.hpp"
#include "storage/shares.hpp"

namespace brevano::api {
namespace {

using brevano::testing::FakeReceiver;
using invoicing::DocKind;
using invoicing::InvoiceStatus;
using testing::ApiTest;
using testing::error_body;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// 2025-03-01T12:00:00.250Z
const Clock::time_point kNow =
    Clock::time_point{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + 12h + 250ms;

const std::string kNotFound = error_body("error.not_found");

struct Link {
  std::string token;
  std::string expires_at;  // "null" or the quoted text
};

class PublicDocTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_TRUE(storage::ensure_company(*pool_, "acme", "Acme BV"));
    add_relation("acme", "000001", "Klant BV");
    add_document("acme", "inv", DocKind::Invoice, "2025-0001");  // gross 121.00
    prepare_state_ = [this](AppState& state) { state.clock = [this] { return now_.load(); }; };
    start_signed_in();
  }

  Link share(std::string_view id, std::string_view company = "acme") {
    const auto answer =
        post("/api/v1/invoices/" + std::string(id) + "/share?company_id=" + std::string(company),
             "", clerk_);
    static const std::regex kLink(
        R"re(\{"expires_at":(null|"[^"]*"),"token":"([0-9a-f]{64})"\})re");
    std::smatch m;
    if (answer.status != 200 || !std::regex_match(answer.body, m, kLink)) {
      ADD_FAILURE() << answer.status << " " << answer.body;
      return {};
    }
    return {m[2], m[1]};
  }

  std::string pub(std::string_view token, std::string_view action = "") {
    return "/api/v1/public/doc/" + std::string(token) + std::string(action);
  }

  // The four public routes of a token, each answered.
  std::vector<testing::Answer> every_route(std::string_view token) {
    return {get(pub(token)), get(pub(token, "/pdf")), post(pub(token, "/accept"), ""),
            post(pub(token, "/pay"), "")};
  }

  // The company's payments go to `mollie`, which answers every request
  // with a payment link.
  void pay_through(FakeReceiver& mollie) {
    mollie.script({{201,
                    R"({"id":"pl_1","_links":{"paymentLink":{"href":"https://pay.example/pl_1"}}})",
                    {}}});
    set("acme", "payment_provider", "mollie");
    set_secret("acme", "mollie_api_key", "test_key");
    set("acme", "mollie_api_base", mollie.url(""));
  }

  std::atomic<Clock::time_point> now_{kNow};
};

TEST_F(PublicDocTest, ALiveLinkIsGivenBackUnchanged) {
  const auto first = share("inv");
  now_ = kNow + 1h;
  set("acme", "share_link_days", "5");
  const auto second = share("inv");
  EXPECT_EQ(second.token, first.token);
  EXPECT_EQ(second.expires_at, first.expires_at);
  EXPECT_EQ(first.expires_at, R"("2025-05-30T12:00:00.250+00:00")");
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_shares"), 1);

  add_document("acme", "draft", DocKind::Invoice, std::nullopt);
  const auto refused = post("/api/v1/invoices/draft/share?company_id=acme", "", clerk_);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, error_body("error.share.not_finalized"));
  EXPECT_EQ(post("/api/v1/invoices/ghost/share?company_id=acme", "", clerk_).body, kNotFound);
  EXPECT_EQ(post("/api/v1/invoices/inv/share?company_id=acme", "").status, 401);
}

TEST_F(PublicDocTest, ExpiryFollowsTheCompanysSetting) {
  struct Case {
    std::string days;
    std::string expires_at;
  };
  const Case cases[] = {
      {"0", "null"},
      {"-3", "null"},
      {"30", R"("2025-03-31T12:00:00.250+00:00")"},
      {" +30 ", R"("2025-03-31T12:00:00.250+00:00")"},
      {"abc", R"("2025-05-30T12:00:00.250+00:00")"},
      {"7.5", R"("2025-05-30T12:00:00.250+00:00")"},
      {"", R"("2025-05-30T12:00:00.250+00:00")"},
      {"99999999999999999999", R"("2025-05-30T12:00:00.250+00:00")"},
      // Far beyond the year 9999: a link that never expires, not one dead at once.
      {"99999999999999", "null"},
      {"9223372036854775807", "null"},
      {"2913000", "null"},
      {"2900000", R"("9965-02-04T12:00:00.250+00:00")"},
  };
  for (const Case& c : cases) {
    set("acme", "share_link_days", c.days);
    exec("DELETE FROM document_shares");
    const auto link = share("inv");
    EXPECT_EQ(link.expires_at, c.expires_at) << c.days;
    EXPECT_EQ(get(pub(link.token)).status, 200) << c.days;
  }
}

TEST_F(PublicDocTest, SimultaneousFirstRequestsShareOneLink) {
  for (int round = 0; round < 3; ++round) {
    exec("DELETE FROM document_shares");
    std::vector<std::string> tokens(8);
    std::vector<std::thread> callers;
    for (auto& token : tokens) {
      callers.emplace_back([this, &token] {
        httplib::Client client("127.0.0.1", server_->port());
        auto answer = client.Post("/api/v1/invoices/inv/share?company_id=acme",
                                  {{"x-session-id", clerk_}}, "", "application/json");
        token = answer ? answer->body : "";
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), 1u) << tokens[0];
    EXPECT_EQ(count("SELECT COUNT(*) FROM document_shares"), 1);
  }
}

TEST_F(PublicDocTest, TheViewShowsTheDocumentToTheByte) {
  auto document = sample_document("acme", "quote", DocKind::Quote, "OFF-2025-0001");
  document.status = InvoiceStatus::Sent;
  document.discount_pct = "10";
  document.due_date = core::Date::parse("2025-03-31");
  document.reference = "PO 7";
  invoicing::InvoiceLine text;
  text.line_nr = 2;
  text.line_type = invoicing::LineType::Text;
  text.description = "Nota bene";
  text.quantity = "0";
  text.unit_price = "0";
  document.lines.push_back(text);
  add_document(document);
  ASSERT_TRUE(
      storage::record_payment(*pool_, "acme", "quote", "10.5", "2025-03-02", "bank", std::nullopt));
  set("acme", "company_email", "   ");
  set("default", "company_email", "info@default.example");
  set("default", "company_vat", "NL001B01");
  set("acme", "pdf_accent_color", "#2563EB");
  set("acme", "company_iban", " NL91ABNA0417164300 ");

  const auto answer = get(pub(share("quote").token));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json");
  // 2 x 50.00 less 10%: net 90.00, VAT 18.90, gross 108.90; paid keeps the
  // decimals it carries, open those of the longer one.
  EXPECT_EQ(answer.body,
            R"({"can_accept":true,"can_pay":false,)"
            R"("company":{"accent":"#2563EB","address":null,"email":null,)"
            R"("iban":" NL91ABNA0417164300 ","name":"Acme BV","postcode_city":null,)"
            R"("vat":"NL001B01"},)"
            R"("customer":"Klant BV","discount":"10.00","discount_pct":"10",)"
            R"("due_date":"2025-03-31","gross":"108.90","issue_date":"2025-03-01","kind":"quote",)"
            R"("lines":[{"description":"Advies","is_text":false,"net":"100.00","quantity":"2",)"
            R"("unit_price":"50.00","vat":"standard"},)"
            R"({"description":"Nota bene","is_text":true,"net":"0","quantity":"0",)"
            R"("unit_price":"0","vat":"standard"}],)"
            R"("net":"90.00","number":"OFF-2025-0001","open":"98.40","paid":"10.5",)"
            R"("reference":"PO 7","status":"sent","vat":"18.90"})");
}

TEST_F(PublicDocTest, PaymentIsOfferedForOpenInvoicesOfAKnownProvider) {
  const auto token = share("inv").token;
  struct Case {
    std::string provider;
    bool can_pay;
  };
  const Case cases[] = {{"stripe", true}, {"mollie", true},  {"none", false},
                        {"", false},      {"Stripe", false}, {" mollie", false}};
  for (const Case& c : cases) {
    set("acme", "payment_provider", c.provider);
    const auto body = get(pub(token)).body;
    EXPECT_NE(body.find(c.can_pay ? R"("can_pay":true)" : R"("can_pay":false)"), std::string::npos)
        << c.provider;
  }
  // Paid in full: nothing open, nothing to pay; no relation: null customer.
  ASSERT_TRUE(
      storage::record_payment(*pool_, "acme", "inv", "121", "2025-03-02", "bank", std::nullopt));
  exec("DELETE FROM relations");
  const auto body = get(pub(token)).body;
  EXPECT_NE(body.find(R"("can_pay":false)"), std::string::npos);
  EXPECT_NE(body.find(R"("customer":null)"), std::string::npos);
  EXPECT_NE(body.find(R"("open":"0.00","paid":"121")"), std::string::npos) << body;
}

TEST_F(PublicDocTest, NoProviderStoredAnywhereOffersNoPayment) {
  const auto token = share("inv").token;
  exec("DELETE FROM settings WHERE key = 'payment_provider'");
  EXPECT_NE(get(pub(token)).body.find(R"("can_pay":false)"), std::string::npos);
  // The same open invoice is payable once `default` names a provider.
  set("default", "payment_provider", "mollie");
  EXPECT_NE(get(pub(token)).body.find(R"("can_pay":true)"), std::string::npos);
}

TEST_F(PublicDocTest, ThePdfIsNamedAfterTheNumberAndLimitedPerToken) {
  const auto token = share("inv").token;
  for (int i = 0; i < 20; ++i) {
    const auto pdf = download(pub(token, "/pdf"), false);
    ASSERT_EQ(pdf.status, 200) << i << " " << pdf.body;
    if (i == 0) {
      EXPECT_EQ(pdf.content_type, "application/pdf");
      EXPECT_EQ(pdf.disposition, R"(inline; filename="2025-0001.pdf")");
      EXPECT_TRUE(pdf.body.starts_with("%PDF"));
    }
  }
  const auto limited = download(pub(token, "/pdf"), false);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, error_body("error.rate_limited"));
  // The view and acceptance are not counted; payment shares the PDF's count.
  EXPECT_EQ(get(pub(token)).status, 200);
  EXPECT_NE(post(pub(token, "/accept"), "").status, 429);
  EXPECT_EQ(post(pub(token, "/pay"), "").status, 429);

  // A link made before a number existed: "document.pdf"; a number that
  // cannot stand in a header: refused, not sent.
  add_document("acme", "draft", DocKind::Invoice, std::nullopt);
  add_document("acme", "odd", DocKind::Invoice, "2025\n0002");
  ASSERT_TRUE(
      storage::put_share(*pool_, std::string(64, 'd'), "acme", "draft", kNow, std::nullopt));
  const auto unnamed = download(pub(std::string(64, 'd'), "/pdf"), false);
  EXPECT_EQ(unnamed.status, 200);
  EXPECT_EQ(unnamed.disposition, R"(inline; filename="document.pdf")");
  const auto odd = download(pub(share("odd").token, "/pdf"), false);
  EXPECT_EQ(odd.status, 500);
  EXPECT_EQ(odd.body, "failed to parse header value");
}

TEST_F(PublicDocTest, AQuoteIsAcceptedOnceWhileSent) {
  struct Case {
    std::string id;
    DocKind kind;
    InvoiceStatus status;
    std::string answer;
  };
  const Case cases[] = {
      {"q-sent", DocKind::Quote, InvoiceStatus::Sent, R"({"status":"accepted"})"},
      {"q-expired", DocKind::Quote, InvoiceStatus::Expired,
       error_body("error.share.not_acceptable")},
      {"q-rejected", DocKind::Quote, InvoiceStatus::Rejected,
       error_body("error.share.not_acceptable")},
      {"q-cancelled", DocKind::Quote, InvoiceStatus::Cancelled,
       error_body("error.share.not_acceptable")},
      {"i-sent", DocKind::Invoice, InvoiceStatus::Sent, error_body("error.share.not_a_quote")},
  };
  for (const Case& c : cases) {
    auto document = sample_document("acme", c.id, c.kind, "N-" + c.id);
    document.status = c.status;
    add_document(document);
    const auto token = share(c.id).token;
    // A body of any kind is ignored.
    const auto answer = request("POST", pub(token, "/accept"), std::nullopt, "{}", "text/plain");
    EXPECT_EQ(answer.body, c.answer) << c.id;
  }
  const auto token = share("q-sent").token;
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE id = 'q-sent' AND status = 'accepted'"), 1);
  const auto again = post(pub(token, "/accept"), "");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, error_body("error.share.not_acceptable"));
  const auto view = get(pub(token));
  EXPECT_NE(view.body.find(R"("can_accept":false)"), std::string::npos);
  EXPECT_EQ(download(pub(token, "/pdf"), false).status, 200);
}

TEST_F(PublicDocTest, PayingAsksTheProviderForALink) {
  FakeReceiver mollie;
  pay_through(mollie);
  const auto token = share("inv").token;
  const auto paid = post(pub(token, "/pay"), "");
  EXPECT_EQ(paid.status, 200);
  EXPECT_EQ(paid.body, R"({"url":"https://pay.example/pl_1"})");
  ASSERT_EQ(mollie.requests().size(), 1u);
  EXPECT_EQ(mollie.requests()[0].header("Authorization"), "Bearer test_key");

  auto quote = sample_document("acme", "quote", DocKind::Quote, "OFF-1");
  add_document(quote);
  EXPECT_EQ(post(pub(share("quote").token, "/pay"), "").body,
            error_body("error.payment.not_finalized"));
  set("acme", "payment_provider", "none");
  EXPECT_EQ(post(pub(token, "/pay"), "").body, error_body("error.pay.not_configured"));
}

// Anyone holding a link may ask for a payment link, and each asks the
// company's provider for a new one: counted per token like the PDF (any
// method), so a link cannot make the provider create links without end.
TEST_F(PublicDocTest, PaymentLinksCountAgainstTheTokensHeavyLimit) {
  FakeReceiver mollie;
  pay_through(mollie);
  add_document("acme", "second", DocKind::Invoice, "2025-0002");
  const auto token = share("inv").token;
  for (int i = 0; i < 19; ++i) ASSERT_EQ(post(pub(token, "/pay"), "").status, 200) << i;
  EXPECT_EQ(get(pub(token, "/pay")).status, 405);  // counted all the same
  for (const auto& limited : {post(pub(token, "/pay"), ""), get(pub(token, "/pay"))}) {
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body, error_body("error.rate_limited"));
  }
  EXPECT_EQ(download(pub(token, "/pdf"), false).status, 429);  // one budget with the PDF
  EXPECT_EQ(mollie.requests().size(), 19u);
  // Another link has its own count.
  EXPECT_EQ(post(pub(share("second").token, "/pay"), "").status, 200);
  EXPECT_EQ(mollie.requests().size(), 20u);
}

// The route reads the token percent-decoded, and so does the limit: the
// same link spelt with escapes has the one budget of 20.
TEST_F(PublicDocTest, AnEncodedTokenSharesTheLinksBudget) {
  FakeReceiver mollie;
  pay_through(mollie);
  const auto token = share("inv").token;
  // Each spelling escapes one more character: %3x for a digit, %6x for a letter.
  const auto spelt = [&](std::size_t escaped) {
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
      out += i < escaped ? fmt::format("%{:02X}", static_cast<unsigned char>(token[i]))
                         : std::string(1, token[i]);
    }
    return out;
  };
  for (std::size_t i = 0; i < 20; ++i) {
    const auto answer = i % 2 ? download(pub(spelt(i), "/pdf"), false).status
                              : post(pub(spelt(i), "/pay"), "").status;
    ASSERT_EQ(answer, 200) << i;
  }
  for (std::size_t escaped : {0, 1, 20, 64}) {
    EXPECT_EQ(download(pub(spelt(escaped), "/pdf"), false).status, 429) << escaped;
    EXPECT_EQ(post(pub(spelt(escaped), "/pay"), "").status, 429) << escaped;
  }
  EXPECT_EQ(mollie.requests().size(), 10u);
}

// A made-up token is answered at once, also while the company's provider
// holds every thread of the payments lane: it takes no place there.
TEST_F(PublicDocTest, AMadeUpTokenIsAnsweredWithoutThePaymentsLane) {
  FakeReceiver mollie;
  pay_through(mollie);
  const auto token = share("inv").token;
  mollie.hold();
  std::atomic<int> answered{0};
  std::vector<std::thread> payers;  // as many as the fixture's lane has threads
  for (int i = 0; i < 2; ++i) {
    payers.emplace_back([&] {
      post(pub(token, "/pay"), "");
      ++answered;
    });
  }
  mollie.wait_for_requests(2);
  const auto made_up = post(pub(std::string(64, 'f'), "/pay"), "");
  EXPECT_EQ(made_up.status, 404);
  EXPECT_EQ(made_up.body, kNotFound);
  EXPECT_EQ(answered.load(), 0);  // the provider still held both
  mollie.release();
  for (auto& payer : payers) payer.join();
}

TEST_F(PublicDocTest, OnlyALiveTokenOpensItsOwnDocument) {
  add_document("acme", "second", DocKind::Invoice, "2025-0002");
  add_document("acme", "gone", DocKind::Invoice, "2025-0003");
  add_document("acme", "expiring", DocKind::Invoice, "2025-0004");
  add_document("acme", "revoked", DocKind::Invoice, "2025-0005");
  const auto live = share("inv").token;
  const auto second = share("second").token;
  const auto gone = share("gone").token;
  const auto revoked = share("revoked").token;
  set("acme", "share_link_days", "1");
  const auto expiring = share("expiring").token;

  exec("DELETE FROM invoice_lines WHERE invoice_id = 'gone'");
  exec("DELETE FROM invoices WHERE id = 'gone'");
  const auto withdrawn = del("/api/v1/invoices/revoked/share?company_id=acme", clerk_);
  EXPECT_EQ(withdrawn.body, R"({"status":"revoked"})");
  EXPECT_EQ(del("/api/v1/invoices/nothing/share?company_id=acme", clerk_).body,
            R"({"status":"revoked"})");
  now_ = kNow + 24h;

  std::string off_by_one = live;
  off_by_one.back() = off_by_one.back() == '0' ? '1' : '0';
  std::string upper = live;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, live);
  for (const std::string& token :
       {off_by_one, upper, live + "%20", live.substr(1), revoked, expiring, gone}) {
    for (const auto& answer : every_route(token)) {
      EXPECT_EQ(answer.status, 404) << token;
      EXPECT_EQ(answer.body, kNotFound) << token;
    }
  }
  // The old token of a replaced link stays dead; the new one works.
  const auto renewed = share("expiring").token;
  EXPECT_NE(renewed, expiring);
  EXPECT_EQ(get(pub(expiring)).status, 404);
  EXPECT_EQ(get(pub(renewed)).status, 200);

  const auto view = get(pub(second)).body;
  EXPECT_NE(view.find(R"("number":"2025-0002")"), std::string::npos);
  EXPECT_EQ(view.find("2025-0001"), std::string::npos);
}

}  // namespace
}  // namespace brevano::api
