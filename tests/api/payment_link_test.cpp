// POST /api/v1/invoices/:id/payment-link against fake Mollie and Stripe
// servers on 127.0.0.1: the exact requests they receive, what their answers
// give, and the refusals before anything goes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "net/closed_port.hpp"
#include "net/fake_receiver.hpp"
#include "storage/payments.hpp"

namespace brevano::api {
namespace {

using brevano::testing::closed_loopback_port;
using brevano::testing::FakeReceiver;
using brevano::testing::Reply;
using invoicing::DocKind;
using testing::ApiTest;
using testing::error_body;

// The two values the endpoint must dig out sit at different depths: id at the top, the address
// under _links.paymentLink.href. The failure cases send this same body with a bad status, so it
// has to stay a complete, usable answer.
constexpr std::string_view kMollieAnswer =
    R"({"id":"pl_4Y0eZitmBnQ6IDoMqZQKh","resource":"payment-link",)"
    R"("_links":{"paymentLink":{"href":"https://paymentlink.mollie.com/payment/4Y0eZitmBnQ6IDoMqZQKh/","type":"text/html"}}})";
constexpr std::string_view kStripeAnswer =
    R"({"id":"cs_test_a1","object":"checkout.session","url":"https://checkout.stripe.com/c/pay/cs_test_a1"})";

// Each test configures a provider with use(), scripts the receiver's reply, calls link() and then
// inspects what the receiver saw. One receiver plays both providers, so a request meant for either
// is recorded in the same list.
class PaymentLinkTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    add_relation("acme", "000001");
    // Gross 121.00: 2 x 50.00 at 21%.
    add_document("acme", "inv", DocKind::Invoice, "2024-0001");
    start_signed_in();
  }

  // The key is stored under the setting of the chosen provider only, while both base addresses are
  // always set. Call this before overriding a single setting, because it writes the provider, key
  // and bases again.
  void use(std::string_view provider, std::string_view key = "test_key_123") {
    set("acme", "payment_provider", provider);
    set_secret("acme", provider == "stripe" ? "stripe_api_key" : "mollie_api_key", key);
    // Trailing slashes are cut: exactly one between base and path.
    set("acme", "mollie_api_base", receiver_.url("") + "///");
    set("acme", "stripe_api_base", receiver_.url("") + "/");
  }

  // Posts with an empty body as the signed-in clerk_. The sign-in test posts by itself because it
  // must leave that argument out.
  testing::Answer link(std::string_view id = "inv") {
    return post("/api/v1/invoices/" + std::string(id) + "/payment-link?company_id=acme", "",
                clerk_);
  }

  // Books directly through storage, not over HTTP, so the test controls the open amount without
  // involving the payments endpoint. A failed ASSERT here returns from this helper only; the
  // calling test goes on.
  void pay(std::string_view amount) {
    ASSERT_TRUE(
        storage::record_payment(*pool_, "acme", "inv", amount, "2024-01-01", "bank", std::nullopt));
  }

  FakeReceiver receiver_;
};

TEST_F(PaymentLinkTest, MollieGetsTheExactRequest) {
  use("mollie");
  receiver_.script({{201, std::string(kMollieAnswer), {}}});
  const auto answer = link();
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body,
            R"({"provider_ref":"pl_4Y0eZitmBnQ6IDoMqZQKh",)"
            R"("url":"https://paymentlink.mollie.com/payment/4Y0eZitmBnQ6IDoMqZQKh/"})");
  const auto seen = receiver_.requests();
  // This must be an ASSERT: the lines below index seen[0], which does not exist when nothing was
  // received.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v2/payment-links");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer test_key_123");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The body is compared as one string, so key order and the two decimals of the value count too.
  // Nothing has been paid, so the open amount is the full gross.
  EXPECT_EQ(seen[0].body,
            R"({"amount":{"currency":"EUR","value":"121.00"},"description":"Factuur 2024-0001",)"
            R"("metadata":{"invoice_number":"2024-0001"}})");
}

TEST_F(PaymentLinkTest, StripeGetsTheExactRequest) {
  use("stripe");
  set("acme", "payment_return_url", "https://shop.example/paid?invoice=1");
  // 121.00 - 110.985 = 10.015, and the unit_amount expected below is 1002. Cutting off the
  // fraction would ask for 1001.
  pay("110.985");  // open 10.015: 1001.5 cents, rounded half to even
  receiver_.script({{200, std::string(kStripeAnswer), {}}});
  const auto answer = link();
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(
      answer.body,
      R"({"provider_ref":"cs_test_a1","url":"https://checkout.stripe.com/c/pay/cs_test_a1"})");
  const auto seen = receiver_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/checkout/sessions");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer test_key_123");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Brackets in the nested keys are percent-encoded and the space in the description becomes a
  // plus. The return address is encoded whole, so its own ? and = cannot be read as part of the
  // form.
  EXPECT_EQ(seen[0].body,
            "mode=payment&success_url=https%3A%2F%2Fshop.example%2Fpaid%3Finvoice%3D1"
            "&line_items%5B0%5D%5Bquantity%5D=1"
            "&line_items%5B0%5D%5Bprice_data%5D%5Bcurrency%5D=eur"
            "&line_items%5B0%5D%5Bprice_data%5D%5Bunit_amount%5D=1002"
            "&line_items%5B0%5D%5Bprice_data%5D%5Bproduct_data%5D%5Bname%5D=Factuur+2024-0001"
            "&metadata%5Binvoice_number%5D=2024-0001");
}

TEST_F(PaymentLinkTest, StripeWithoutReturnAddressSendsTheDefault) {
  use("stripe");
  set("acme", "payment_return_url", "   ");
  // The url alone is enough for success; compare the Stripe case with only an id in the failure
  // test, which is refused.
  receiver_.script({{200, R"({"url":"https://checkout.example/x"})", {}}});
  const auto answer = link();
  // No id in the answer: an empty reference.
  EXPECT_EQ(answer.body, R"({"provider_ref":"","url":"https://checkout.example/x"})");
  const auto seen = receiver_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The ampersands on both sides pin the whole value: a longer address that merely starts with the
  // default would not match.
  EXPECT_NE(seen[0].body.find("&success_url=https%3A%2F%2Fexample.com%2Fbetaald&"),
            std::string::npos)
      << seen[0].body;
}

TEST_F(PaymentLinkTest, ExchangesThatFailAreRefused) {
  struct Case {
    std::string provider;
    Reply reply;
  };
  // The 500, 302 and 402 replies carry a usable body, so only their status can cause the refusal.
  // The others have a good status but are not JSON, lack the address, or give it as a number.
  const std::vector<Case> cases = {
      {"mollie", {500, std::string(kMollieAnswer), {}}},
      {"mollie", {302, std::string(kMollieAnswer), {{"Location", "https://elsewhere/"}}}},
      {"mollie", {201, "<html>not json</html>", {}}},
      {"mollie", {201, R"({"id":"pl_1","_links":{"paymentLink":{}}})", {}}},
      {"mollie", {201, R"({"id":"pl_1","_links":{"paymentLink":{"href":7}}})", {}}},
      {"stripe", {200, R"({"id":"cs_1"})", {}}},
      {"stripe", {402, std::string(kStripeAnswer), {}}},
  };
  for (const auto& c : cases) {
    use(c.provider);
    receiver_.script({c.reply});
    const auto answer = link();
    EXPECT_EQ(answer.status, 400) << c.provider << " " << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(answer.body, error_body("error.pay.failed"));
  }
  // Nothing listening.
  use("mollie");
  set("acme", "mollie_api_base", "http://127.0.0.1:" + std::to_string(closed_loopback_port()));
  // The connection itself fails here, and the caller gets the same error as for a bad answer.
  EXPECT_EQ(link().body, error_body("error.pay.failed"));
  // Another scheme is never tried.
  set("acme", "mollie_api_base", "file:///etc");
  EXPECT_EQ(link().body, error_body("error.pay.failed"));
}

TEST_F(PaymentLinkTest, RefusalsBeforeAnythingGoesOut) {
  // No provider chosen, or not one of the two exact names.
  for (const std::string_view provider : {"none", "Mollie", " mollie", "stripe "}) {
    set("acme", "payment_provider", provider);
    // Both keys are present in every round, which leaves the provider name as the only reason to
    // refuse. Names are compared without trimming or folding case, so "Mollie" and "stripe " both
    // count as unconfigured.
    set_secret("acme", "mollie_api_key", "k");
    set_secret("acme", "stripe_api_key", "k");
    EXPECT_EQ(link().body, error_body("error.pay.not_configured")) << provider;
  }
  // A blank key, or one that cannot be decrypted.
  use("mollie", "   ");
  EXPECT_EQ(link().body, error_body("error.pay.not_configured"));
  // This stores a good key first; the next line then overwrites it with set() instead of
  // set_secret(), putting the raw text in place unencrypted.
  use("stripe");
  set("acme", "stripe_api_key", "enc:00112233");
  EXPECT_EQ(link().body, error_body("error.pay.not_configured"));
  EXPECT_TRUE(receiver_.requests().empty());

  // A working configuration is restored so that the refusals below come from the document and not
  // from the settings.
  use("mollie");
  // Drafts and other kinds.
  add_document("acme", "draft", DocKind::Invoice, std::nullopt);
  // The quote does have a number, so it is refused for its kind, whereas the draft is refused for
  // lacking one.
  add_document("acme", "quote", DocKind::Quote, "OFF-2024-0001");
  EXPECT_EQ(link("draft").body, error_body("error.payment.not_finalized"));
  EXPECT_EQ(link("quote").body, error_body("error.payment.not_finalized"));
  const auto missing = link("nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, error_body("error.not_found"));
  // Paid in full, also when no provider is configured.
  pay("121.00");
  EXPECT_EQ(link().body, error_body("error.pay.nothing_open"));
  set("acme", "payment_provider", "none");
  // The same error with the provider switched off shows the order of the checks: the open amount
  // is looked at before the configuration.
  EXPECT_EQ(link().body, error_body("error.pay.nothing_open"));
  EXPECT_TRUE(receiver_.requests().empty());
}

TEST_F(PaymentLinkTest, SignInIsRequired) {
  // No clerk_ is passed, and the invoice exists, so the 401 can only come from the absent sign-in.
  const auto answer = post("/api/v1/invoices/inv/payment-link?company_id=acme", "");
  EXPECT_EQ(answer.status, 401);
}

}  // namespace
}  // namespace brevano::api
