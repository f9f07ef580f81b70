// What the connectors read from the services' answers, item by item: the
// amount, date and VAT rules, the orders and sales of the three shops and
// the payments of the two providers, on small JSON fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/connectors/answers.hpp"
#include "json/value.hpp"
#include "support/over_long_amounts.hpp"

namespace brevano::api {
namespace {

using invoicing::VatTreatment;

// Hands small JSON texts straight to the readers, without a server or network. A reader has two
// ways to deal with bad input: it returns nothing, and the item is skipped, or it returns a
// reading in which the unusable field holds a fallback. The tests pin down which of the two
// applies to each field. The small rules for amounts, dates and VAT come first, then the orders
// and payments that show them at work. This fixed day is passed in as today, so a date that falls
// back is recognisable and no result depends on the clock.
const core::Date kToday = *core::Date::parse("2025-06-01");

// A fixture that does not parse fails the test here, and the empty value returned lets the
// remaining checks run without reading an absent result.
json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(json::Value());
}

// Digits past the second are dropped, not rounded: 1.239 gives 1.23, and -0.001 gives 0.00 without
// a sign. Numbers and text are both read, but a comma, an exponent, a missing key or a value that
// is not an object gives 0.00.
TEST(ConnectorAnswers, AmountsAreCutToTwoDecimals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"p":12.5})", "12.50"},   {R"({"p":" 7 "})", "7.00"},
      {R"({"p":"1.239"})", "1.23"}, {R"({"p":"-1.5"})", "-1.50"},
      {R"({"p":"abc"})", "0.00"},   {R"({"p":"12,50"})", "0.00"},
      {R"({"p":1e2})", "0.00"},     {R"({})", "0.00"},
      {R"({"p":null})", "0.00"},    {R"({"p":true})", "0.00"},
      {R"({"p":"  "})", "0.00"},    {R"({"p":"-0.001"})", "0.00"},
      {R"([1])", "0.00"},           {R"({"p":"99999999999999999999999999999999"})", "0.00"},
  };
  for (const auto& [json_text, expected] : cases) {
    EXPECT_EQ(json_decimal_text(parsed(json_text), "p"), expected) << json_text;
  }
}

// Shop prices the decimal type cannot hold, or at the money bound, read
// like any other unreadable price (WooCommerce, Lightspeed); Stripe takes
// only whole cents within 64 bits; a Mollie amount among them is not taken
// at all, so nothing is booked that no sum could count.
TEST(ConnectorAnswers, AmountsTheDecimalTypeCannotHold) {
  for (const std::string_view amount : brevano::testing::kOverLongAmounts) {
    const std::string text(amount);
    // Each amount is tried as text, as a bare JSON number and as negative text, since the three
    // forms could fail in different places.
    for (const std::string& json_text :
         {R"({"p":")" + text + R"("})", R"({"p":)" + text + "}", R"({"p":"-)" + text + R"("})"}) {
      EXPECT_EQ(json_decimal_text(parsed(json_text), "p"), "0.00") << json_text;
    }
    const auto mollie = read_mollie_payment(
        parsed(R"({"status":"paid","id":"tr_1","amount":{"value":")" + text + R"("}})"), kToday);
    ASSERT_TRUE(mollie) << text;
    // The payment itself is still read; only its amount is empty. That differs from the Stripe
    // reading below, which carries 0.00.
    EXPECT_EQ(mollie->amount, std::nullopt) << text;
    const auto stripe = read_stripe_charge(
        parsed(R"({"status":"succeeded","paid":true,"id":"ch_1","amount":)" + text + "}"), kToday);
    ASSERT_TRUE(stripe) << text;
    EXPECT_EQ(stripe->amount, "0.00") << text;
  }
  // The bound itself is already refused, while kLargestMoney further down is read back unchanged
  // with either sign. Together they fix the limit from both sides.
  for (const std::string_view amount :
       {brevano::testing::kMoneyBound, brevano::testing::kLargestAmount}) {
    const std::string text(amount);
    for (const std::string& json_text :
         {R"({"p":")" + text + R"("})", R"({"p":)" + text + "}", R"({"p":"-)" + text + R"("})"}) {
      EXPECT_EQ(json_decimal_text(parsed(json_text), "p"), "0.00") << json_text;
    }
    EXPECT_EQ(
        read_mollie_payment(
            parsed(R"({"status":"paid","id":"tr_1","amount":{"value":")" + text + R"("}})"), kToday)
            ->amount,
        std::nullopt)
        << text;
  }
  const std::string largest(brevano::testing::kLargestMoney);
  EXPECT_EQ(json_decimal_text(parsed(R"({"p":")" + largest + R"("})"), "p"), largest);
  EXPECT_EQ(json_decimal_text(parsed(R"({"p":"-)" + largest + R"("})"), "p"), "-" + largest);
  EXPECT_EQ(read_mollie_payment(
                parsed(R"({"status":"paid","id":"tr_1","amount":{"value":")" + largest + R"("}})"),
                kToday)
                ->amount,
            largest);
}

// Only the first ten characters count, so the offset in 2024-03-05T23:59:59+01:00 does not move
// the day. Text that is too short, has a month 13 or puts the day first falls back to today.
TEST(ConnectorAnswers, DatesAreTheFirstTenCharactersOrToday) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-03-05T10:00:00", "2024-03-05"},
      {"2024-03-05T23:59:59+01:00", "2024-03-05"},
      {"2024-3-5", "2025-06-01"},
      {"", "2025-06-01"},
      {"2024-13-01T00:00:00", "2025-06-01"},
      {"05-03-2024", "2025-06-01"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(document_date(text, kToday).to_string(), expected) << text;
  }
}

// Reduced covers 4, 9 and 14 here, and zero only 0. Percentages outside the known ranges become
// standard, on both sides: 3 and 16 do, and -9 is not taken for 9.
TEST(ConnectorAnswers, VatTreatmentByWholePercentage) {
  const std::vector<std::pair<std::int64_t, VatTreatment>> cases = {
      {21, VatTreatment::Standard}, {18, VatTreatment::Standard}, {25, VatTreatment::Standard},
      {9, VatTreatment::Reduced},   {4, VatTreatment::Reduced},   {14, VatTreatment::Reduced},
      {0, VatTreatment::Zero},      {16, VatTreatment::Standard}, {3, VatTreatment::Standard},
      {-9, VatTreatment::Standard}, {30, VatTreatment::Standard},
  };
  for (const auto& [percentage, expected] : cases) {
    EXPECT_EQ(vat_for_percentage(percentage), expected) << percentage;
  }
}

TEST(ConnectorAnswers, AWooCommerceOrder) {
  // The lines carry no VAT rate, only a subtotal and its tax, so the rate has to be derived from
  // those two. Each line pairs one such case with an unusual quantity or price.
  const auto order = read_woocommerce_order(parsed(R"({
    "id": 42, "number": "1042", "date_modified_gmt": "2024-05-02T08:00:00",
    "date_created_gmt": "2024-05-01T10:00:00", "date_paid_gmt": "2024-05-01T10:05:00",
    "prices_include_tax": true,
    "billing": {"first_name": " Ann ", "last_name": "", "email": "ann@example.com",
                "address_1": "Dorpsstraat 1", "postcode": " 1234 AB ", "city": ""},
    "line_items": [
      {"name": "Thee", "quantity": 4, "price": 2.5, "subtotal": "10.00", "subtotal_tax": "0.90"},
      {"name": "Pot", "quantity": 0, "price": "20", "subtotal": "100.00", "subtotal_tax": "21.00"},
      {"name": "Boek", "quantity": 2.5, "price": "x", "subtotal": "0", "subtotal_tax": "5"},
      {"name": "Bon", "quantity": "3", "subtotal": "10.00", "subtotal_tax": "0.00"},
      {"name": "Tas", "quantity": -2, "subtotal": "100.00", "subtotal_tax": "16.00"}
    ]})"),
                                            {.mark_paid = true, .today = kToday});
  ASSERT_TRUE(order);
  // The cursor is the modification time, kept as text, whereas the issue date below comes from the
  // creation time.
  EXPECT_EQ(order->cursor, "2024-05-02T08:00:00");
  EXPECT_EQ(order->customer_ref, "woo-cust-ann@example.com");
  EXPECT_EQ(order->customer_name, "Ann");
  EXPECT_EQ(order->street, "Dorpsstraat 1");
  EXPECT_EQ(order->postal_code, "1234 AB");
  // An empty text is read as no value, not as an empty city.
  EXPECT_EQ(order->city, std::nullopt);
  // The document is tied to the shop's id, 42; the order number, 1042, appears only in the
  // readable reference.
  EXPECT_EQ(order->document_ref, "woo-order-42");
  EXPECT_EQ(order->reference, "WooCommerce #1042");
  EXPECT_EQ(order->issue_date.to_string(), "2024-05-01");
  EXPECT_TRUE(order->paid);
  // Line prices never include tax, whatever the shop's setting says.
  EXPECT_FALSE(order->prices_include_vat);
  std::vector<std::string> lines;
  for (const auto& line : order->lines) {
    lines.push_back(std::to_string(line.line_nr) + " " + line.description + " " + line.quantity +
                    " " + line.unit_price + " " + std::string(invoicing::to_text(line.vat)));
  }
  // Tax over subtotal gives the rate: 0.90 on 10.00 is 9 percent, reduced; 16.00 on 100.00 is 16
  // percent, standard. A subtotal of 0 allows no division and becomes standard. The quantities 0,
  // 2.5, "3" and -2 all become 1, because only a positive whole JSON number is kept.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "1 Thee 4 2.50 reduced",
                       "2 Pot 1 20.00 standard",
                       "3 Boek 1 0.00 standard",
                       "4 Bon 1 0.00 zero",
                       "5 Tas 1 0.00 standard",
                   }));
}

TEST(ConnectorAnswers, WooCommerceDefaultsAndSkips) {
  const OrderReading paid_off{.mark_paid = false, .today = kToday};
  // Without a whole-number id there is nothing to build the document reference from, so a missing
  // id, a text id and a fraction all skip the order.
  EXPECT_FALSE(read_woocommerce_order(parsed(R"({"number":"1"})"), paid_off));
  EXPECT_FALSE(read_woocommerce_order(parsed(R"({"id":"7"})"), paid_off));
  EXPECT_FALSE(read_woocommerce_order(parsed(R"({"id":7.5})"), paid_off));
  const auto bare = read_woocommerce_order(parsed(R"({"id":-7,"date_paid_gmt":"2024"})"), paid_off);
  ASSERT_TRUE(bare);
  // With no email address the order id stands in for the customer. The second hyphen is the minus
  // sign of -7, which is a valid id.
  EXPECT_EQ(bare->customer_ref, "woo-cust-order--7");
  EXPECT_EQ(bare->reference, "WooCommerce #-7");
  EXPECT_EQ(bare->issue_date, kToday);
  EXPECT_EQ(bare->cursor, std::nullopt);
  EXPECT_TRUE(bare->lines.empty());
  EXPECT_FALSE(bare->paid) << "mark_paid is off";
  // Here mark_paid is on but the payment date is empty; an order counts as paid only when both are
  // there.
  const auto unpaid = read_woocommerce_order(parsed(R"({"id":8,"date_paid_gmt":""})"),
                                             {.mark_paid = true, .today = kToday});
  EXPECT_FALSE(unpaid->paid);
}

TEST(ConnectorAnswers, AShopifyOrder) {
  const auto order = read_shopify_order(parsed(R"({
    "id": 9001, "order_number": 1001, "updated_at": "2024-05-02T08:00:00+01:00",
    "created_at": "2024-03-05T23:30:00-05:00", "email": "", "taxes_included": true,
    "financial_status": "paid",
    "customer": {"email": "bob@example.com", "last_name": "Jansen"},
    "billing_address": {"address1": "Kade 2", "zip": "", "city": "Delft"},
    "line_items": [
      {"title": "Mok", "quantity": 3, "price": "9.95", "tax_lines": [{"rate": 0.09}]},
      {"title": "Kan", "quantity": 0, "price": 12, "tax_lines": [{"rate": 0.004}, {"rate": 0.21}]},
      {"title": "Vaas", "quantity": 1, "price": "15.00", "tax_lines": [{"rate": 0.16}]},
      "not an object"
    ]})"),
                                        {.mark_paid = true, .today = kToday});
  ASSERT_TRUE(order);
  EXPECT_EQ(order->cursor, "2024-05-02T08:00:00+01:00");
  // The email on the order is empty, so the customer's own address is used.
  EXPECT_EQ(order->customer_ref, "shopify-cust-bob@example.com");
  EXPECT_EQ(order->customer_name, "Jansen");
  EXPECT_EQ(order->postal_code, std::nullopt);
  EXPECT_EQ(order->city, "Delft");
  EXPECT_EQ(order->document_ref, "shopify-order-9001");
  EXPECT_EQ(order->reference, "Shopify #1001");
  // In UTC this moment is already 6 March; the day as the shop wrote it is kept.
  EXPECT_EQ(order->issue_date.to_string(), "2024-03-05");
  EXPECT_TRUE(order->prices_include_vat);
  EXPECT_TRUE(order->paid);
  std::vector<std::string> lines;
  for (const auto& line : order->lines) {
    lines.push_back(line.description + " " + line.quantity + " " + line.unit_price + " " +
                    std::string(invoicing::to_text(line.vat)));
  }
  // Only the first tax line counts, as a fraction: 0.004 is 0.4 percent, which becomes 0 and so
  // zero, although a 0.21 follows. The price 12 is a JSON number and reads as 0, since this reader
  // takes prices as text only. An entry that is not an object still yields a line, so it is not
  // lost from the count.
  EXPECT_EQ(lines, (std::vector<std::string>{"Mok 3 9.95 reduced", "Kan 1 0 zero",
                                             "Vaas 1 15.00 standard", " 1 0 standard"}));

  // The status is compared with its exact case, and taxes_included must be a JSON true; the text
  // "yes" counts as false.
  const auto partly =
      read_shopify_order(parsed(R"({"id":1,"financial_status":"Paid","taxes_included":"yes"})"),
                         {.mark_paid = true, .today = kToday});
  EXPECT_EQ(partly->customer_ref, "shopify-cust-order-1");
  EXPECT_EQ(partly->reference, "Shopify #1");
  EXPECT_FALSE(partly->paid);
  EXPECT_FALSE(partly->prices_include_vat);
}

TEST(ConnectorAnswers, LightspeedSales) {
  const OrderReading reading{.today = kToday};
  const auto sale = read_lightspeed_sale(parsed(R"({
    "id": "S-1", "completed_at": "2024-03-05T23:59:59+01:00", "register": " Kassa 2 ",
    "customer": {"name": " "}, "receipt_number": "",
    "lines": [{"description": "Koffie", "quantity": 2, "unit_price": 12.5},
              {"unit_price": " 3 "}, {"unit_price": "3,50"}, 7]})"),
                                         reading);
  ASSERT_TRUE(sale);
  // Without an email address the sale is booked on its register, whose name is trimmed for the
  // reference.
  EXPECT_EQ(sale->customer_ref, "lightspeed-register-Kassa 2");
  // A name that is present is kept even when blank; only a missing one becomes Kassaverkoop, as
  // the next sale shows.
  EXPECT_EQ(sale->customer_name, " ");
  EXPECT_EQ(sale->email, std::nullopt);
  EXPECT_EQ(sale->reference, "Kassa S-1");
  EXPECT_EQ(sale->issue_date.to_string(), "2024-03-05");
  // Nothing in the fixture speaks of payment: a completed sale is read as paid, with VAT in its
  // prices.
  EXPECT_TRUE(sale->paid);
  EXPECT_TRUE(sale->prices_include_vat);
  std::vector<std::string> lines;
  for (const auto& line : sale->lines) {
    lines.push_back(line.description + " " + line.quantity + " " + line.unit_price + " " +
                    std::string(invoicing::to_text(line.vat)));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Koffie 2 12.50 standard", " 1 3.00 standard",
                                             " 1 0.00 standard", " 1 0.00 standard"}));

  const auto known = read_lightspeed_sale(
      parsed(R"({"id":17,"customer_email":"c@example.com","receipt_number":"R9"})"), reading);
  EXPECT_EQ(known->customer_ref, "lightspeed-cust-c@example.com");
  EXPECT_EQ(known->customer_name, "Kassaverkoop");
  EXPECT_EQ(known->document_ref, "lightspeed-sale-17");
  EXPECT_EQ(known->reference, "Kassa R9");
  // An id may be non-empty text or a whole number, such as S-1 or 17. The number 17.0, a boolean,
  // empty text and a missing id skip the sale.
  for (const char* id : {R"({"id":17.0})", R"({"id":true})", R"({"id":""})", "{}"}) {
    EXPECT_FALSE(read_lightspeed_sale(parsed(id), reading)) << id;
  }
}

TEST(ConnectorAnswers, InvoiceNumbersOfPayments) {
  // The metadata wins over the description unless it is blank or not text. One leading word,
  // Factuur or Invoice, is then removed with its exact case, so "Factuur Invoice 3" keeps "Invoice
  // 3" and "factuur 9" stays whole.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"description":"Factuur 2024-0001"})", "2024-0001"},
      {R"({"description":"Invoice  2024-0002 "})", "2024-0002"},
      {R"({"metadata":{"invoice_number":" 2024-0003 "},"description":"Factuur 9"})", "2024-0003"},
      {R"({"metadata":{"invoice_number":"  "},"description":"Factuur 9"})", "9"},
      {R"({"metadata":{"invoice_number":5},"description":"Factuur 9"})", "9"},
      {R"({"description":"factuur 9"})", "factuur 9"},
      {R"({"description":"Factuur "})", "Factuur"},
      {R"({"description":"Factuur Invoice 3"})", "Invoice 3"},
      {R"({"description":""})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [json_text, expected] : cases) {
    EXPECT_EQ(invoice_number_from_payment(parsed(json_text)), expected) << json_text;
  }
}

TEST(ConnectorAnswers, MolliePayments) {
  EXPECT_FALSE(read_mollie_payment(parsed(R"({"status":"open","id":"tr_1"})"), kToday));
  EXPECT_FALSE(read_mollie_payment(parsed(R"({"status":"Paid","id":"tr_1"})"), kToday));
  EXPECT_FALSE(read_mollie_payment(parsed(R"("paid")"), kToday));

  struct Case {
    std::string json;
    std::optional<std::string> amount;
    std::string paid_on;
  };
  // Three outcomes for the amount: decimal text is taken, a missing or non-text value gives "0",
  // and text that is no decimal gives nothing. A date such as 30 February has ten characters but
  // names no day, so today is used.
  const std::vector<Case> cases = {
      {R"({"amount":{"value":"12.10"},"paidAt":"2024-05-01T23:30:00+01:00"})", "12.10",
       "2024-05-01"},
      {R"({"paidAt":"2024-05"})", "0", "2025-06-01"},
      {R"({"amount":{"value":12.1}})", "0", "2025-06-01"},
      // Not a decimal: skipped rather than stored; not a date: today.
      {R"({"amount":{"value":"12,10"},"paidAt":"yesterday!"})", std::nullopt, "2025-06-01"},
      {R"({"amount":{"value":"1e3"},"paidAt":"2024-02-30T10:00:00"})", std::nullopt, "2025-06-01"},
  };
  for (const auto& c : cases) {
    auto json = parsed(c.json);
    // Set here so that each case lists only the fields that vary; without them the reader would
    // skip the payment.
    json.set("status", json::Value("paid"));
    json.set("id", json::Value("tr_1"));
    const auto payment = read_mollie_payment(json, kToday);
    ASSERT_TRUE(payment) << c.json;
    EXPECT_EQ(payment->id, "tr_1");
    EXPECT_EQ(payment->amount, c.amount) << c.json;
    EXPECT_EQ(payment->paid_on, c.paid_on) << c.json;
  }
}

TEST(ConnectorAnswers, StripeCharges) {
  // Both conditions must hold, and paid must be a JSON true, not the text "true".
  EXPECT_FALSE(read_stripe_charge(parsed(R"({"status":"succeeded","paid":false})"), kToday));
  EXPECT_FALSE(read_stripe_charge(parsed(R"({"status":"pending","paid":true})"), kToday));
  EXPECT_FALSE(read_stripe_charge(parsed(R"({"status":"succeeded","paid":"true"})"), kToday));

  struct Case {
    std::string json;
    std::string amount;
    std::string paid_on;
  };
  // Amounts are whole cents and lose their sign: 5 gives 0.05 and -250 gives 2.50. The created
  // field counts seconds from 1970 in UTC, so -1 is the last day of 1969. Fractions, text and a
  // time too large for a date fall back to 0.00 or today.
  const std::vector<Case> cases = {
      {R"({"amount":1999,"created":1714557600})", "19.99", "2024-05-01"},
      {R"({"amount":5,"created":0})", "0.05", "1970-01-01"},
      {R"({"amount":100,"created":-1})", "1.00", "1969-12-31"},
      {R"({"amount":-250})", "2.50", "2025-06-01"},
      {R"({"amount":12.5,"created":1.5})", "0.00", "2025-06-01"},
      {R"({"amount":"1999","created":"0"})", "0.00", "2025-06-01"},
      // The money bound: 99999999999999999 cents are the largest amount taken.
      {R"({"amount":-9223372036854775808,"created":9223372036854775807})", "0.00", "2025-06-01"},
      {R"({"amount":99999999999999999})", "999999999999999.99", "2025-06-01"},
      {R"({"amount":100000000000000000})", "0.00", "2025-06-01"},
      {R"({"amount":9223372036854775808})", "0.00", "2025-06-01"},
  };
  for (const auto& c : cases) {
    auto json = parsed(c.json);
    json.set("status", json::Value("succeeded"));
    json.set("paid", json::Value(true));
    const auto charge = read_stripe_charge(json, kToday);
    ASSERT_TRUE(charge) << c.json;
    EXPECT_EQ(charge->amount, c.amount) << c.json;
    EXPECT_EQ(charge->paid_on, c.paid_on) << c.json;
  }
}

}  // namespace
}  // namespace brevano::api
