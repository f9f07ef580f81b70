// Fuzzes what the connectors read from a service's answer: any bytes as the
// body, read as JSON, then every list a provider could send walked by every
// connector's reader (orders, sales, payments, charges). Nothing may crash
// or throw, and every line read is one the import could be given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/connectors/answers.hpp"

using namespace brevano;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_order(const std::optional<api::ShopOrder>& order) {
  if (!order) return;
  check(!order->customer_ref.empty() && !order->document_ref.empty());
  std::int64_t number = 0;
  for (const auto& line : order->lines) {
    check(line.line_nr == ++number);
    check(!line.quantity.empty() && line.quantity != "0");
    check(!line.unit_price.empty());
  }
}

void check_payment(const std::optional<api::ProviderPayment>& payment) {
  if (!payment) return;
  check(payment->paid_on.size() == 10);
  if (payment->amount) check(api::plain_amount(*payment->amount).has_value());
}

void walk(const json::Value::Array* items, const core::Date today) {
  if (items == nullptr) return;
  for (const json::Value& item : *items) {
    for (const bool mark_paid : {false, true}) {
      const api::OrderReading reading{.mark_paid = mark_paid, .today = today};
      check_order(api::read_woocommerce_order(item, reading));
      check_order(api::read_shopify_order(item, reading));
      check_order(api::read_lightspeed_sale(item, reading));
    }
    check_payment(api::read_mollie_payment(item, today));
    check_payment(api::read_stripe_charge(item, today));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto answer = json::parse(body);
  if (!answer) return 0;
  const auto today = *core::Date::parse("2025-06-01");
  walk(answer->as_array(), today);
  walk(api::array_member(*answer, "orders"), today);
  walk(api::array_member(*answer, "sales"), today);
  walk(api::array_member(api::member_or_null(*answer, "_embedded"), "payments"), today);
  walk(api::array_member(*answer, "data"), today);
  return 0;
}
