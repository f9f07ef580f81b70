// The payment-link requests and answers of Mollie and Stripe, without a
// network: the amount in each provider's form, what an answer must hold and
// the time the exchange may take.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "payments/amount_text.hpp"
#include "payments/payment_link.hpp"

namespace brevano::payments {
namespace {

// Expects a valid decimal literal, as the parse result is dereferenced unchecked.
core::Decimal dec(std::string_view text) {
  return *core::Decimal::parse(text);
}

TEST(PaymentLinkRequestTest, AmountsInEachProvidersForm) {
  struct Case {
    std::string open, mollie, stripe_cents;
  };
  const std::vector<Case> cases = {
      {"12.5", "12.50", "1250"},     {"10.005", "10.00", "1000"}, {"10.015", "10.01", "1002"},
      {"1234", "1234.00", "123400"}, {"0.004", "0.00", "0"},      {"99.999", "99.99", "10000"},
  };
  for (const auto& c : cases) {
    const auto mollie = mollie_request("https://m", "k", "2024-0001", dec(c.open));
    EXPECT_EQ(
        mollie.body,
        R"({"amount":{"currency":"EUR","value":")" + c.mollie +
            R"("},"description":"Factuur 2024-0001","metadata":{"invoice_number":"2024-0001"}})")
        << c.open;
    const auto stripe = stripe_request("https://s", "k", "2024-0001", dec(c.open), "https://r");
    // The closing ampersand ends the number, so 1250 cannot pass on the strength of 12500. It also
    // means another form field has to follow the amount.
    EXPECT_NE(stripe.body.find("%5Bunit_amount%5D=" + c.stripe_cents + "&"), std::string::npos)
        << c.open << " " << stripe.body;
  }
  // The quotes must be escaped inside the JSON text, while the ampersand stays as it is.
  const auto request = mollie_request("https://m", "key", "A&B \"1\"", dec("1"));
  EXPECT_EQ(request.url, "https://m/v2/payment-links");
  EXPECT_EQ(request.method, "POST");
  EXPECT_NE(request.body.find(R"("description":"Factuur A&B \"1\"")"), std::string::npos);
}

TEST(PaymentLinkAnswerTest, TheLinkAndItsReference) {
  EXPECT_EQ(read_mollie_answer(R"({"_links":{"paymentLink":{"href":"u"}},"id":"p"})"),
            (PaymentLink{"u", "p"}));
  // An id that is not a string costs only the reference; the link itself still counts.
  EXPECT_EQ(read_mollie_answer(R"({"_links":{"paymentLink":{"href":"u"}},"id":5})"),
            (PaymentLink{"u", ""}));
  EXPECT_EQ(read_stripe_answer(R"({"url":"u"})"), (PaymentLink{"u", ""}));
  // Covers an empty body, JSON of the wrong shape and an object that is never closed.
  for (const std::string_view body : {"", "null", "[]", R"({"url":null})",
                                      R"({"_links":{"paymentLink":"u"}})", "{\"url\":\"u\""}) {
    EXPECT_FALSE(read_mollie_answer(body)) << body;
  }
  EXPECT_FALSE(read_stripe_answer(R"({"_links":{"paymentLink":{"href":"u"}}})"));
}

TEST(PaymentLinkClientTest, TwentySecondsForTheWholeExchangeConnectingIncluded) {
  // Reads the defaults, so a change to either default shows up here.
  const net::ClientOptions client = PaymentLinkOptions{}.client;
  EXPECT_EQ(client.total_timeout, std::chrono::seconds(20));
  EXPECT_EQ(client.connect_timeout, std::chrono::seconds(20));
}

// 0.999 tells cutting from rounding: it must give 0.99, where rounding would give 1.00.
TEST(AmountTextTest, TwoDecimalsCutNotRounded) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"10.5", "10.50"}, {"10.559", "10.55"}, {"12", "12.00"}, {"0.999", "0.99"}, {"7.00", "7.00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(two_decimals_text(dec(in)), out) << in;
}

}  // namespace
}  // namespace brevano::payments
