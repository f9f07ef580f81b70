// Reading the outside services' answers: what a connector takes from one
// order, sale, payment or charge of a provider's JSON. Pure functions of
// the JSON and the day, with no store and no network, so any answer a
// service could send can be tried on them alone.
//
// The shared rules: a text member is the member's text when it is a JSON
// string, else the empty text; an integer member is a JSON number written
// without fraction or exponent within the signed 64-bit range; looking
// inside a value that is not an object finds nothing. Missing or odd values
// fall back to defaults and never fail. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "invoicing/invoice.hpp"
#include "json/value.hpp"

namespace brevano::api {

std::string text_member(const json::Value& value, std::string_view key);
std::optional<std::int64_t> integer_member(const json::Value& value, std::string_view key);
std::optional<std::int64_t> as_integer(const json::Value& value);
const json::Value::Array* array_member(const json::Value& value, std::string_view key);
const json::Value& member_or_null(const json::Value& value, std::string_view key);

// The value of an amount in plain decimal text (an optional sign, digits,
// and optionally a point with digits: "12.50", "-3"; no exponent, blanks or
// other marks) that the decimal type can hold and that is within the money
// bound (core/money_bound.hpp); none for any other text, so an amount of 42
// digits, of 29 decimals or of 10^15 reads like one written with a comma.
std::optional<core::Decimal> plain_amount(std::string_view text);

// The member as an amount with exactly two decimals, cut (not rounded)
// after the second: a number's text, or a string's trimmed text ("0" when
// blank); anything else, and text that is no plain amount, gives "0.00".
std::string json_decimal_text(const json::Value& value, std::string_view key);

// The date of the text's first ten characters as year-month-day; `today`
// when it is shorter or they are no such date.
core::Date document_date(std::string_view text, core::Date today);

// The treatment of a line from its rate in whole percent: 18..25
// standard, 4..14 reduced, 0 zero, anything else standard.
invoicing::VatTreatment vat_for_percentage(std::int64_t percentage);

// What the order and sale connectors read besides the answer.
struct OrderReading {
  // The integration's `mark_paid`: book orders the shop has as paid.
  bool mark_paid = false;
  // The server's local date: the issue date of an order without one.
  core::Date today;
};

// One order or sale that has an id, ready for the sales import.
struct ShopOrder {
  // Replaces the run's cursor when set (the empty text too).
  std::optional<std::string> cursor;
  std::string customer_ref;
  std::string customer_name;
  std::optional<std::string> email;
  std::optional<std::string> street;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::string document_ref;
  // None: skipped once its customer is found or made.
  std::vector<invoicing::InvoiceLine> lines;
  std::string reference;
  core::Date issue_date;
  bool prices_include_vat = false;
  bool paid = false;
};

// None for an item without a usable id: skipped, and it moves no cursor.
std::optional<ShopOrder> read_woocommerce_order(const json::Value& order,
                                                const OrderReading& reading);
std::optional<ShopOrder> read_shopify_order(const json::Value& order, const OrderReading& reading);
std::optional<ShopOrder> read_lightspeed_sale(const json::Value& sale, const OrderReading& reading);

// A payment the provider has as received.
struct ProviderPayment {
  std::string id;  // empty: skipped
  std::optional<std::string> invoice_number;
  // The amount to book; none: skipped, nothing stored.
  std::optional<std::string> amount;
  std::string paid_on;  // year-month-day
};

// None for a payment in another status: passed over uncounted.
std::optional<ProviderPayment> read_mollie_payment(const json::Value& payment, core::Date today);
std::optional<ProviderPayment> read_stripe_charge(const json::Value& charge, core::Date today);

// The invoice number a provider's payment names: metadata.invoice_number
// trimmed when not blank, else the trimmed description without one leading
// "Factuur " or "Invoice ", trimmed again; none when nothing is left.
std::optional<std::string> invoice_number_from_payment(const json::Value& payment);

// A Stripe amount in cents as a decimal text: 1999 gives "19.99"; a
// negative amount loses its sign; anything but a whole number, and an
// amount at the money bound, gives "0.00".
std::string stripe_amount_text(const json::Value& charge);

// The date of a Stripe charge's `created` (seconds since 1970, UTC) as
// year-month-day; none when it is no whole number or no calendar day.
std::optional<std::string> stripe_created_date(const json::Value& charge);

}  // namespace brevano::api
