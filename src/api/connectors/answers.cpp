/*
 * Turns the JSON of web shops, tills and payment providers into the `ShopOrder` and
 * `ProviderPayment` values the connectors work with. The readers fetch members through
 * `member_or_null` and the helpers on top of it, so a missing member, or one of another type,
 * becomes a default instead of an error. Only an order without a usable id, or a payment that is
 * not completed, gives no value at all. The order readers share `read_lines` for the invoice lines
 * and build their references from a prefix per source plus an id or email. The current date is
 * handed in by the caller and serves where the input has no readable date.
 */
#include "api/connectors/answers.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "core/decimal.hpp"
#include "core/money_bound.hpp"
#include "core/text.hpp"

namespace brevano::api {

namespace {

using invoicing::InvoiceLine;
using invoicing::VatTreatment;

// Makes an empty member look the same as a missing one. Text of only spaces is kept, so callers
// that want it dropped must trim first.
std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Keeps "absent" apart from "empty": a member holding "" gives "", while a missing member or a
// number gives nothing. `text_member` folds the two together.
std::optional<std::string> string_member(const json::Value& value, std::string_view key) {
  const std::string* text = member_or_null(value, key).as_string();
  if (text == nullptr) return std::nullopt;
  return *text;
}

// A line's quantity: a whole number of at least 1, else 1.
std::string quantity_text(const json::Value& line) {
  return std::to_string(std::max<std::int64_t>(1, integer_member(line, "quantity").value_or(1)));
}

// Text as a floating-point number; empty or unreadable text is 0.
double float_or_zero(std::string_view text) {
  // `from_chars` does not accept a leading plus sign, so it is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12abc" counts as 0, not 12.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// A percentage rounded half away from zero, kept within the 64-bit range;
// not a number counts as 0.
std::int64_t whole_percentage(double percentage) {
  if (std::isnan(percentage)) return 0;
  const double rounded = std::round(percentage);
  // As a double this literal is exactly 2^63, one above the largest 64-bit integer. The
  // comparisons therefore use `>=` and `<=`, which keep the cast below away from values it cannot
  // represent.
  constexpr double kHigh = 9223372036854775807.0;
  if (rounded >= kHigh) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -kHigh) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// One line per element of the array under `key`, numbered from 1.
std::vector<InvoiceLine> read_lines(const json::Value& order, std::string_view key,
                                    const std::function<InvoiceLine(const json::Value&)>& read) {
  std::vector<InvoiceLine> lines;
  const auto* items = array_member(order, key);
  if (items == nullptr) return lines;
  for (const json::Value& item : *items) {
    InvoiceLine line = read(item);
    // The size is taken before the line is appended, so the first line gets 1. Number and type are
    // set after `read`, overriding what it put there.
    line.line_nr = static_cast<std::int64_t>(lines.size()) + 1;
    line.line_type = invoicing::LineType::Item;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Leaves the line number and type to `read_lines`.
InvoiceLine item_line(std::string description, std::string quantity, std::string unit_price,
                      VatTreatment vat) {
  InvoiceLine line;
  line.description = std::move(description);
  line.quantity = std::move(quantity);
  line.unit_price = std::move(unit_price);
  line.vat = vat;
  return line;
}

VatTreatment woocommerce_vat(const json::Value& line) {
  const double subtotal = float_or_zero(text_member(line, "subtotal"));
  // Written as a negation so that a subtotal that is not a number is caught along with zero and
  // negative ones; the division below needs a positive value.
  if (!(subtotal > 0)) return VatTreatment::Standard;
  const double tax = float_or_zero(text_member(line, "subtotal_tax"));
  return vat_for_percentage(whole_percentage(tax / subtotal * 100.0));
}

// The first tax line's rate, a fraction (0.21 for 21 %).
VatTreatment shopify_vat(const json::Value& line) {
  const auto* taxes = array_member(line, "tax_lines");
  if (taxes == nullptr || taxes->empty()) return VatTreatment::Standard;
  const json::Value& rate = member_or_null(taxes->front(), "rate");
  // A rate sent as text is not read and gives Standard, as a line without tax lines does. Only a
  // rate that is present and 0 leads to Zero.
  if (!rate.is_number()) return VatTreatment::Standard;
  return vat_for_percentage(whole_percentage(rate.as_double().value_or(0) * 100.0));
}

}  // namespace

std::string text_member(const json::Value& value, std::string_view key) {
  return string_member(value, key).value_or("");
}

// Judges the number by its text, not its value: 5 is accepted, but 5.0 and 1e3 are refused
// although they are whole.
std::optional<std::int64_t> as_integer(const json::Value& value) {
  const auto* number = value.as_number();
  if (number == nullptr) return std::nullopt;
  if (number->text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  return value.as_i64();
}

std::optional<std::int64_t> integer_member(const json::Value& value, std::string_view key) {
  return as_integer(member_or_null(value, key));
}

// The pointer leads into `value` and must not outlive it; null when the member is missing or no
// array.
const json::Value::Array* array_member(const json::Value& value, std::string_view key) {
  return member_or_null(value, key).as_array();
}

// Gives a reference in every case, so lookups can be chained through objects that may be absent.
// The shared null value outlives every caller, but a member found lives only as long as `value`,
// so do not pass a temporary and keep the result.
const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  static const json::Value kNull;
  const json::Value* member = value.find(key);
  return member == nullptr ? kNull : *member;
}

// Accepts an optional sign, digits, and at most one point with digits on both sides. "12.50" and
// "-3" pass; "", ".5", "5.", "1,50", "1e3" and "1.2.3" do not.
std::optional<core::Decimal> plain_amount(std::string_view text) {
  std::string_view unsigned_text = text;
  if (!unsigned_text.empty() && (unsigned_text.front() == '+' || unsigned_text.front() == '-')) {
    unsigned_text.remove_prefix(1);
  }
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const auto point = unsigned_text.find('.');
  const bool plain = point == std::string_view::npos ? digits(unsigned_text)
                                                     : digits(unsigned_text.substr(0, point)) &&
                                                           digits(unsigned_text.substr(point + 1));
  if (!plain) return std::nullopt;
  // The type refuses what it cannot hold exactly rather than round it.
  auto value = core::Decimal::parse(text);
  if (!value || !core::within_money_bound(*value)) return std::nullopt;
  return value;
}

// Takes a price sent either as a number or as text, and reads a number from its written digits so
// that it never passes through a double. Missing, blank or unreadable prices give "0.00".
std::string json_decimal_text(const json::Value& value, std::string_view key) {
  const json::Value& member = member_or_null(value, key);
  std::string text = "0";
  if (const auto* number = member.as_number()) {
    text = number->text;
  } else if (const std::string* string = member.as_string()) {
    const auto trimmed = core::trim_ws(*string);
    if (!trimmed.empty()) text = trimmed;
  }
  const auto parsed = plain_amount(text);
  if (!parsed) return "0.00";
  // Cut, not rounded: 12.999 becomes "12.99". The lines below then pad to two decimals, so 12
  // gives "12.00" and 12.5 gives "12.50".
  const core::Decimal cut = parsed->truncate_dp(2);
  std::string out = cut.to_string();
  if (cut.scale() == 0) out += ".00";
  if (cut.scale() == 1) out += "0";
  return out;
}

// Reads only the first ten characters of a timestamp: "2024-03-05T23:30:00" gives 2024-03-05. The
// time and any zone offset are ignored, so the day is the one the sender wrote.
core::Date document_date(std::string_view text, core::Date today) {
  if (text.size() >= 10) {
    if (auto date = core::Date::parse(text.substr(0, 10))) return *date;
  }
  return today;
}

// Uses bands rather than exact rates: 21 is Standard, 9 is Reduced, 0 is Zero. What falls between
// or outside the bands, such as 2, 16, 30 or a negative percentage, counts as Standard.
invoicing::VatTreatment vat_for_percentage(std::int64_t percentage) {
  if (percentage >= 18 && percentage <= 25) return VatTreatment::Standard;
  if (percentage >= 4 && percentage <= 14) return VatTreatment::Reduced;
  if (percentage == 0) return VatTreatment::Zero;
  return VatTreatment::Standard;
}

// The id is required because the document reference is built from it; without a whole-number id
// there is no order.
std::optional<ShopOrder> read_woocommerce_order(const json::Value& order,
                                                const OrderReading& reading) {
  const auto id = integer_member(order, "id");
  if (!id) return std::nullopt;
  const std::string id_text = std::to_string(*id);
  ShopOrder out;
  out.cursor = string_member(order, "date_modified_gmt");
  const json::Value& billing = member_or_null(order, "billing");
  out.email = unless_empty(text_member(billing, "email"));
  // Trimming the joined name removes the space left over when one of the two parts is missing.
  out.customer_name =
      core::trim_ws(text_member(billing, "first_name") + " " + text_member(billing, "last_name"));
  out.street = unless_empty(text_member(billing, "address_1"));
  out.postal_code = unless_empty(std::string(core::trim_ws(text_member(billing, "postcode"))));
  out.city = unless_empty(text_member(billing, "city"));
  // Orders with the same email share one customer reference. Without an email the order id stands
  // in, so each such order gets a customer reference of its own.
  out.customer_ref = out.email ? "woo-cust-" + *out.email : "woo-cust-order-" + id_text;

  // The prefix keeps equal ids from different sources apart: order 17 is "woo-order-17" here and
  // "shopify-order-17" in the Shopify reader.
  out.document_ref = "woo-order-" + id_text;
  out.lines = read_lines(order, "line_items", [](const json::Value& line) {
    return item_line(text_member(line, "name"), quantity_text(line),
                     json_decimal_text(line, "price"), woocommerce_vat(line));
  });
  out.issue_date = document_date(text_member(order, "date_created_gmt"), reading.today);
  out.reference = "WooCommerce #" + string_member(order, "number").value_or(id_text);
  // A WooCommerce line price never includes tax, whatever the shop shows
  // its customers: read as including VAT it would invoice too little.
  out.prices_include_vat = false;
  // Needs both the caller's `mark_paid` and a payment date in the order; either one alone leaves
  // the order unpaid.
  out.paid = reading.mark_paid && !text_member(order, "date_paid_gmt").empty();
  return out;
}

std::optional<ShopOrder> read_shopify_order(const json::Value& order, const OrderReading& reading) {
  const auto id = integer_member(order, "id");
  if (!id) return std::nullopt;
  const std::string id_text = std::to_string(*id);
  ShopOrder out;
  out.cursor = string_member(order, "updated_at");
  const json::Value& customer = member_or_null(order, "customer");
  std::string email = text_member(order, "email");
  // The order's own email goes first; the customer record only fills in when that is empty.
  if (email.empty()) email = text_member(customer, "email");
  out.email = unless_empty(std::move(email));
  out.customer_name =
      core::trim_ws(text_member(customer, "first_name") + " " + text_member(customer, "last_name"));
  const json::Value& address = member_or_null(order, "billing_address");
  out.street = unless_empty(text_member(address, "address1"));
  out.postal_code = unless_empty(text_member(address, "zip"));
  out.city = unless_empty(text_member(address, "city"));
  out.customer_ref = out.email ? "shopify-cust-" + *out.email : "shopify-cust-order-" + id_text;

  out.document_ref = "shopify-order-" + id_text;
  out.lines = read_lines(order, "line_items", [](const json::Value& line) {
    std::string price = text_member(line, "price");
    if (price.empty()) price = "0";
    return item_line(text_member(line, "title"), quantity_text(line), std::move(price),
                     shopify_vat(line));
  });
  out.issue_date = document_date(text_member(order, "created_at"), reading.today);
  const auto number = integer_member(order, "order_number");
  // `order_number` is read as a whole number, unlike WooCommerce's `number`, which is read as
  // text. Without it the id is shown.
  out.reference = "Shopify #" + (number ? std::to_string(*number) : id_text);
  // Whether prices include VAT differs per order here; a missing flag counts as excluding it.
  out.prices_include_vat = member_or_null(order, "taxes_included").as_bool().value_or(false);
  out.paid = reading.mark_paid && text_member(order, "financial_status") == "paid";
  return out;
}

std::optional<ShopOrder> read_lightspeed_sale(const json::Value& sale,
                                              const OrderReading& reading) {
  std::string id_text;
  const json::Value& id = member_or_null(sale, "id");
  // The id may be a number or text, and 42 and "42" lead to the same reference,
  // "lightspeed-sale-42". An id of any other form leaves the text empty and the sale is skipped.
  if (const auto number = as_integer(id)) {
    id_text = std::to_string(*number);
  } else if (const std::string* text = id.as_string()) {
    id_text = *text;
  }
  if (id_text.empty()) return std::nullopt;
  ShopOrder out;
  out.cursor = string_member(sale, "completed_at");
  const json::Value& customer = member_or_null(sale, "customer");
  std::string email = text_member(customer, "email");
  if (email.empty()) email = text_member(sale, "customer_email");
  out.email = unless_empty(std::move(email));
  // Sales without an email are grouped by register, not by sale, so all anonymous sales of one
  // register share a customer reference.
  out.customer_ref = out.email ? "lightspeed-cust-" + *out.email
                               : "lightspeed-register-" +
                                     std::string(core::trim_ws(text_member(sale, "register")));
  out.customer_name = text_member(customer, "name");
  if (out.customer_name.empty()) out.customer_name = "Kassaverkoop";

  out.document_ref = "lightspeed-sale-" + id_text;
  out.lines = read_lines(sale, "lines", [](const json::Value& line) {
    return item_line(text_member(line, "description"), quantity_text(line),
                     json_decimal_text(line, "unit_price"), VatTreatment::Standard);
  });
  out.issue_date = document_date(out.cursor.value_or(""), reading.today);
  const std::string receipt = text_member(sale, "receipt_number");
  out.reference = "Kassa " + (receipt.empty() ? id_text : receipt);
  out.prices_include_vat = true;
  // Till sales are set as paid without looking at `reading.mark_paid`, unlike the orders of the
  // two web shops.
  out.paid = true;
  return out;
}

std::optional<ProviderPayment> read_mollie_payment(const json::Value& payment, core::Date today) {
  if (text_member(payment, "status") != "paid") return std::nullopt;
  ProviderPayment out;
  out.id = text_member(payment, "id");
  out.invoice_number = invoice_number_from_payment(payment);
  // The amount as Mollie wrote it, "0" without one; a text that is no
  // decimal, or one the books could not hold, would be stored as a payment
  // nothing can add up: skipped.
  const auto value = string_member(member_or_null(payment, "amount"), "value");
  if (!value) {
    out.amount = "0";
  } else if (plain_amount(*value)) {
    out.amount = *value;
  }
  // The date part as written; today when it is no date, never text that
  // would corrupt the payment row.
  out.paid_on = document_date(text_member(payment, "paidAt"), today).to_string();
  return out;
}

// Both conditions must hold: a charge that succeeded but has no `paid` flag, or a false one, is
// passed over.
std::optional<ProviderPayment> read_stripe_charge(const json::Value& charge, core::Date today) {
  if (text_member(charge, "status") != "succeeded" ||
      !member_or_null(charge, "paid").as_bool().value_or(false)) {
    return std::nullopt;
  }
  ProviderPayment out;
  out.id = text_member(charge, "id");
  out.invoice_number = invoice_number_from_payment(charge);
  out.amount = stripe_amount_text(charge);
  // A missing or out-of-range creation time falls back to today, so the payment has a date either
  // way.
  out.paid_on = stripe_created_date(charge).value_or(today.to_string());
  return out;
}

// The metadata entry wins over the description. From the description at most one known prefix is
// removed: "Factuur 2024-001" gives "2024-001", while text without a prefix, such as "Order 12",
// is returned whole. The result is therefore a candidate, not a confirmed invoice number.
std::optional<std::string> invoice_number_from_payment(const json::Value& payment) {
  const std::string listed = text_member(member_or_null(payment, "metadata"), "invoice_number");
  if (!core::is_blank(listed)) return std::string(core::trim_ws(listed));
  // Kept in a local because `number` is only a view into it; the return copies the text out.
  const std::string description = text_member(payment, "description");
  std::string_view number = core::trim_ws(description);
  for (const std::string_view prefix : {"Factuur ", "Invoice "}) {
    if (number.starts_with(prefix)) {
      number.remove_prefix(prefix.size());
      break;
    }
  }
  number = core::trim_ws(number);
  if (number.empty()) return std::nullopt;
  return std::string(number);
}

std::string stripe_amount_text(const json::Value& charge) {
  const std::int64_t cents = integer_member(charge, "amount").value_or(0);
  // The magnitude in unsigned arithmetic, so the lowest value keeps it too.
  const std::uint64_t magnitude = cents < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(cents)
                                            : static_cast<std::uint64_t>(cents);
  // Cents beyond the money bound count as no amount, as a fraction does.
  if (!core::within_money_bound(*core::Decimal::from_parts(magnitude, false, 2))) return "0.00";
  const std::uint64_t rest = magnitude % 100;
  // The remainder needs a leading zero below 10: 1205 gives "12.05" and 1250 gives "12.50". The
  // sign is dropped, so -1250 also gives "12.50".
  return std::to_string(magnitude / 100) + (rest < 10 ? ".0" : ".") + std::to_string(rest);
}

// Counts whole days of 86400 seconds from 1970-01-01 in UTC: 86399 is still that day and 86400 is
// 1970-01-02.
std::optional<std::string> stripe_created_date(const json::Value& charge) {
  const auto seconds = integer_member(charge, "created");
  if (!seconds) return std::nullopt;
  std::int64_t days = *seconds / 86400;
  if (*seconds % 86400 < 0) --days;  // floor: -1 falls on 1969-12-31
  const auto first = core::Date::first().sys_days().time_since_epoch().count();
  const auto last = core::Date::last().sys_days().time_since_epoch().count();
  // Checked before the date is built, so that a day outside the range of `core::Date` gives no
  // date.
  if (days < first || days > last) return std::nullopt;
  return core::Date(std::chrono::sys_days(std::chrono::days(days))).to_string();
}

}  // namespace brevano::api
