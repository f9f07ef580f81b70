/*
 * Checks the exact text of webhook payloads and the way from stored settings to a signed request
 * at a local receiver. document() builds the invoices; the fixture hands events to its sender and
 * waits, after which a test reads what receiver_ has collected. Signatures are compared with
 * openssl's over the body as received. Settings have to be stored before the dispatch that should
 * see them, and receiver_ keeps its requests for the whole test, so the counts checked are running
 * totals.
 */
#include "connect/webhook.hpp"
#include "connect/openssl_hmac.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "json/value.hpp"
#include "net/fake_receiver.hpp"
#include "net/log_capture.hpp"
#include "storage/external_refs.hpp"
#include "storage/settings.hpp"
#include "storage/store_fixture.hpp"

namespace brevano::connect {
namespace {

using brevano::testing::openssl_hmac;

using namespace std::chrono_literals;
using invoicing::DocKind;
using invoicing::Invoice;
using invoicing::InvoiceLine;
using invoicing::InvoiceStatus;
using testing::FakeReceiver;

// 2024-05-06T07:08:09 UTC.
constexpr std::chrono::sys_seconds kMoment{std::chrono::seconds(1714979289)};

// Builds an invoice with a single line of quantity 1. No tax rate is set here, yet the expected
// totals contain 21 percent: "100.00" gives "121.00" and "10" gives "12.1". The price is passed as
// text, so a case can also give one that is not a number.
Invoice document(std::string id, std::optional<std::string> number, InvoiceStatus status,
                 std::string unit_price = "100.00", DocKind kind = DocKind::Invoice) {
  Invoice invoice;
  invoice.company_id = "acme";
  invoice.id = std::move(id);
  invoice.kind = kind;
  invoice.number = std::move(number);
  invoice.relation_id = "000001";
  invoice.issue_date = *core::Date::from_ymd(2024, 5, 6);
  invoice.status = status;
  InvoiceLine line;
  line.line_nr = 1;
  line.description = "Advies";
  line.quantity = "1";
  line.unit_price = std::move(unit_price);
  invoice.lines.push_back(line);
  return invoice;
}

// Compares serialised text, so a change in member order, escaping or the writing of absent values
// fails here. Members come in alphabetical order, a missing number or reference is written as null
// rather than left out, and the price "abc" leads to a total of "0" instead of an error.
TEST(WebhookPayload, ExactBytes) {
  struct Case {
    std::string name;
    std::string event;
    Invoice invoice;
    std::optional<std::string> external_ref;
    // Decides the fraction in occurred_at, which is written in groups of three digits: none for
    // kMoment itself, .120 after 120 ms and .000000005 after 5 ns.
    std::chrono::system_clock::time_point at;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"finalised with reference", "invoice.finalized",
       document("a1b2", "2024-0001", InvoiceStatus::Sent), "ORD-7", kMoment,
       R"({"event":"invoice.finalized","external_ref":"ORD-7","id":"a1b2","kind":"invoice",)"
       R"("number":"2024-0001","occurred_at":"2024-05-06T07:08:09+00:00","status":"sent",)"
       R"("total":"121.00"})"},
      {"paid without number or reference, milliseconds", "invoice.paid",
       document("c3", std::nullopt, InvoiceStatus::Paid, "10", DocKind::CreditNote), std::nullopt,
       kMoment + 120ms,
       R"({"event":"invoice.paid","external_ref":null,"id":"c3","kind":"credit_note",)"
       R"("number":null,"occurred_at":"2024-05-06T07:08:09.120+00:00","status":"paid",)"
       R"("total":"12.1"})"},
      {"totals that cannot be computed, nanoseconds", "invoice.paid",
       document("d\"4", "OFF-2024-0002", InvoiceStatus::PartiallyPaid, "abc", DocKind::Quote),
       "x\ny", kMoment + 5ns,
       R"({"event":"invoice.paid","external_ref":"x\ny","id":"d\"4","kind":"quote",)"
       R"("number":"OFF-2024-0002","occurred_at":"2024-05-06T07:08:09.000000005+00:00",)"
       R"("status":"partially_paid","total":"0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::to_text(webhook_payload(c.event, c.invoice, c.external_ref, c.at)), c.expected);
  }
  EXPECT_EQ(json::to_text(webhook_ping_payload(kMoment + 7us)),
            R"({"event":"ping","occurred_at":"2024-05-06T07:08:09.000007+00:00"})");
}

// Short pauses keep the suite quick; the rules are the same.
DeliveryPolicy quick() {
  // Changes nothing but the pause, so the number of attempts stays the default, which the ping
  // test below counts as three.
  DeliveryPolicy policy;
  policy.pause_step = std::chrono::milliseconds(1);
  return policy;
}

WebhookSender::Options quick_sender() {
  WebhookSender::Options options;
  options.policy = quick();
  return options;
}

// googletest builds a new fixture object for each test, so requests received in one test do not
// count in the next.
class WebhookDispatchTest : public storage::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // encrypted() and the calls under test share this key; with two different keys a stored secret
    // could not be read back for signing.
    key_.fill(7);
  }

  std::string encrypted(std::string_view plain) { return *auth::encrypt_secret(plain, key_); }

  // Dispatches one event for `invoice` of "acme" and waits for its delivery.
  void dispatch(const Invoice& invoice, std::string_view event = kInvoiceFinalized) {
    dispatch_webhook(pool(), key_, sender_, "acme", event, invoice);
    // Handing over returns before the request is answered, so without this wait a test could look
    // at receiver_ too early.
    sender_.wait_idle();
  }

  // Checks the one request received: headers, signature (by openssl) and
  // body members other than the time.
  void expect_signed_event(const testing::ReceivedRequest& seen, const std::string& secret,
                           const Invoice& invoice, std::string_view event,
                           const json::Value& external_ref) {
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("X-Brevano-Attempt"), "1");
    // The HMAC is taken over the raw bytes received, before any parsing, because that is all a
    // real receiver has to check against.
    EXPECT_EQ(seen.header("X-Brevano-Signature"), "sha256=" + openssl_hmac(seen.body, secret));
    EXPECT_FALSE(seen.has_header("Accept"));
    auto body = json::parse(seen.body);
    ASSERT_TRUE(body.has_value()) << seen.body;
    // A fatal assertion leaves only this helper, not the test that called it; here it keeps the
    // lines below from using a body without the member.
    ASSERT_NE(body->find("occurred_at"), nullptr);
    // The dispatch stamps the event with a time the test cannot know, so the member is blanked on
    // both sides. The kMoment given to webhook_payload() below therefore has no effect on the
    // comparison.
    body->set("occurred_at", json::Value(""));
    auto expected = webhook_payload(event, invoice, std::nullopt, kMoment);
    expected.set("occurred_at", json::Value(""));
    // Set as a JSON value after building, so that one parameter covers both a reference and null.
    expected.set("external_ref", external_ref);
    EXPECT_EQ(json::to_text(*body), json::to_text(expected));
    // Searched for in the raw body, since parsing and writing it again would hide white space
    // between members. This needs invoices whose reported values contain no space themselves.
    EXPECT_EQ(seen.body.find(' '), std::string::npos);
    EXPECT_TRUE(seen.body.starts_with(R"({"event":")"));
  }

  auth::SecretKey key_{};
  // Declared before sender_ and so destroyed after it: the receiver is still there while the
  // sender shuts down.
  FakeReceiver receiver_;
  WebhookSender sender_{quick_sender()};
};

TEST_F(WebhookDispatchTest, SignedBodyReachesTheReceiver) {
  set("acme", "webhook_url", receiver_.url("/events?src=brevano"));
  set("acme", "webhook_secret", "s3cret-key");
  const auto invoice = document("doc1", "2024-0001", InvoiceStatus::Sent);
  dispatch(invoice);
  const auto requests = receiver_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The fake receiver reports the path without its query, so "/events?src=brevano" is seen as
  // "/events".
  EXPECT_EQ(requests[0].path, "/events");
  // No reference was stored for doc1, hence nullptr, which stands for JSON null.
  expect_signed_event(requests[0], "s3cret-key", invoice, kInvoiceFinalized, nullptr);
}

TEST_F(WebhookDispatchTest, ExternalReferenceIsReported) {
  set("acme", "webhook_url", receiver_.url());
  set("acme", "webhook_secret", "k");
  // The reference is found through the company and the invoice's id, so "doc2" here has to match
  // the id given to document() below.
  ASSERT_TRUE(storage::put_external_ref(pool(), "acme", "document", "SHOP-1001", "doc2",
                                        std::chrono::system_clock::now()));
  const auto invoice = document("doc2", std::nullopt, InvoiceStatus::Paid);
  dispatch(invoice, kInvoicePaid);
  ASSERT_EQ(receiver_.requests().size(), 1u);
  expect_signed_event(receiver_.requests()[0], "k", invoice, kInvoicePaid, "SHOP-1001");
}

// A secret may be stored plain or encrypted, and the signature has to come from the plain text in
// both cases. Spaces around it belong to the key and are not trimmed.
TEST_F(WebhookDispatchTest, SecretsAsStoredAndAsSigned) {
  struct Case {
    std::string name;
    std::string stored;
    std::string signing;
  };
  // HMAC-SHA256 works with blocks of 64 bytes and hashes a longer key first; 100 bytes make sure
  // that branch is taken.
  const std::string long_secret(100, 'k');
  const std::vector<Case> cases = {
      {"plain", "plain-secret", "plain-secret"},
      {"encrypted", encrypted("enc-secret"), "enc-secret"},
      {"longer than a block", encrypted(long_secret), long_secret},
      {"spaces kept around a non-blank secret", " padded ", " padded "},
  };
  set("acme", "webhook_url", receiver_.url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("acme", "webhook_secret", c.stored);
    // Requests of earlier cases are still in the list, so the new one is counted from here.
    const auto before = receiver_.requests().size();
    dispatch(document("doc3", "2024-0003", InvoiceStatus::Sent));
    ASSERT_EQ(receiver_.requests().size(), before + 1);
    const auto seen = receiver_.requests().back();
    EXPECT_EQ(seen.header("X-Brevano-Signature"), "sha256=" + openssl_hmac(seen.body, c.signing));
  }
}

// A dispatch needs both a URL and a secret that are not blank. Blankness of the secret is judged
// after decryption, and one that cannot be decrypted stops the dispatch too. An empty value of the
// company's own still counts as set, so it does not fall back to the default's.
TEST_F(WebhookDispatchTest, BlankOrMissingSettingsSendNothing) {
  struct Case {
    std::string name;
    std::vector<std::array<std::string, 3>> settings;  // company, key, value
  };
  const std::string url = receiver_.url();
  const std::vector<Case> cases = {
      {"neither set", {}},
      {"only the URL", {{"acme", "webhook_url", url}}},
      {"only the secret", {{"acme", "webhook_secret", "k"}}},
      {"URL of spaces", {{"acme", "webhook_url", " \t "}, {"acme", "webhook_secret", "k"}}},
      {"URL of Unicode spaces",
       {{"acme", "webhook_url", "\xc2\xa0\xe2\x80\x83"}, {"acme", "webhook_secret", "k"}}},
      {"secret of spaces", {{"acme", "webhook_url", url}, {"acme", "webhook_secret", "   "}}},
      {"encrypted blank secret",
       {{"acme", "webhook_url", url}, {"acme", "webhook_secret", encrypted("  ")}}},
      {"secret that cannot be decrypted",
       {{"acme", "webhook_url", url}, {"acme", "webhook_secret", "enc:00ff"}}},
      {"own empty URL hides the default's",
       {{"default", "webhook_url", url},
        {"default", "webhook_secret", "k"},
        {"acme", "webhook_url", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the rows of "default" as well as those of "acme"; otherwise a setting left by an
    // earlier case could complete a later one.
    exec("DELETE FROM settings WHERE key LIKE 'webhook%'");
    for (const auto& [company, key, value] : c.settings) set(company, key, value);
    dispatch(document("doc4", "2024-0004", InvoiceStatus::Sent));
  }
  // One check serves all cases, because a single request from any of them is already a failure.
  EXPECT_TRUE(receiver_.requests().empty());
}

// Each setting falls back by itself: the URL comes from "acme" while the secret comes from
// "default". If the pair were taken together, the request would go to the other receiver.
TEST_F(WebhookDispatchTest, SettingsFallBackToDefaultKeyByKey) {
  FakeReceiver other;
  set("default", "webhook_url", other.url());
  set("default", "webhook_secret", "default-secret");
  set("acme", "webhook_url", receiver_.url());
  dispatch(document("doc5", "2024-0005", InvoiceStatus::Sent));
  ASSERT_EQ(receiver_.requests().size(), 1u);
  EXPECT_TRUE(other.requests().empty());
  const auto seen = receiver_.requests()[0];
  EXPECT_EQ(seen.header("X-Brevano-Signature"),
            "sha256=" + openssl_hmac(seen.body, "default-secret"));

  // A company with nothing of its own uses both of `default`.
  dispatch_webhook(pool(), key_, sender_, "other-company", kInvoicePaid,
                   document("doc6", std::nullopt, InvoiceStatus::Paid));
  // dispatch() is tied to "acme", so this event was handed over directly and needs its own wait.
  sender_.wait_idle();
  ASSERT_EQ(other.requests().size(), 1u);
}

// The URL is checked before the secret, so with nothing stored the error names the missing
// configuration and not the secret.
TEST_F(WebhookDispatchTest, TargetErrors) {
  const auto not_configured = webhook_target(pool(), key_, "acme");
  ASSERT_FALSE(not_configured);
  EXPECT_EQ(not_configured.error(), core::DomainError::validation("error.webhook.not_configured"));
  set("acme", "webhook_url", "  http://x ");
  const auto no_secret = webhook_target(pool(), key_, "acme");
  ASSERT_FALSE(no_secret);
  EXPECT_EQ(no_secret.error(), core::DomainError::validation("error.webhook.secret_required"));
  set("acme", "webhook_secret", encrypted("k"));
  const auto target = webhook_target(pool(), key_, "acme");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->url, "  http://x ");  // used exactly as read
  EXPECT_EQ(target->secret, "k");
}

TEST_F(WebhookDispatchTest, PingIsSignedAndAwaited) {
  // The qualified name is needed: inside its own initialiser a plain quick would already mean this
  // variable.
  const DeliveryPolicy quick = connect::quick();
  EXPECT_EQ(send_webhook_ping(pool(), key_, "acme", quick).error(),
            core::DomainError::validation("error.webhook.not_configured"));
  set("acme", "webhook_url", receiver_.url());
  EXPECT_EQ(send_webhook_ping(pool(), key_, "acme", quick).error(),
            core::DomainError::validation("error.webhook.secret_required"));
  // Both refusals come before any attempt.
  EXPECT_TRUE(receiver_.requests().empty());

  set("acme", "webhook_secret", encrypted("ping-secret"));
  testing::LogCapture log{std::string(kWebhookLogTarget)};
  receiver_.script_statuses({204});
  // The result holds an error for unusable settings and otherwise a bool telling whether the ping
  // was delivered.
  EXPECT_EQ(send_webhook_ping(pool(), key_, "acme", quick), true);
  ASSERT_EQ(receiver_.requests().size(), 1u);
  const auto ping = receiver_.requests()[0];
  EXPECT_EQ(ping.header("X-Brevano-Attempt"), "1");
  EXPECT_EQ(ping.header("X-Brevano-Signature"), "sha256=" + openssl_hmac(ping.body, "ping-secret"));
  EXPECT_TRUE(ping.body.starts_with(R"({"event":"ping","occurred_at":")")) << ping.body;
  EXPECT_TRUE(ping.body.ends_with(R"(+00:00"})")) << ping.body;

  receiver_.script_statuses({500, 500, 200});
  EXPECT_EQ(send_webhook_ping(pool(), key_, "acme", quick), true);
  // One request from the first ping plus three from this one, whose third attempt succeeds.
  EXPECT_EQ(receiver_.requests().size(), 4u);

  receiver_.script_statuses({401});
  // The single scripted 401 answers all three attempts, taking the total from 4 to 7. Running out
  // of attempts gives the value false, not an error.
  EXPECT_EQ(send_webhook_ping(pool(), key_, "acme", quick), false);
  EXPECT_EQ(receiver_.requests().size(), 7u);
  EXPECT_TRUE(log.lines().empty());  // the answer replaces the warning
}

}  // namespace
}  // namespace brevano::connect
