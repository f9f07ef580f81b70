// The order and sale connectors: WooCommerce, Shopify and Lightspeed.
#include <utility>

#include "api/connectors/connectors.hpp"
#include "api/connectors/imports.hpp"
#include "core/base64.hpp"
#include "net/form.hpp"
#include "net/peer_call.hpp"

namespace brevano::api {

namespace {

// Starts with "&", so it may only follow a URL that already has a query. The value is encoded
// because a time such as 2024-05-01T10:00:00+02:00 contains a plus, which a query would read as a
// space. Without a cursor nothing is added and the list is not limited by time.
std::string cursor_part(std::string_view key, const std::optional<std::string>& cursor) {
  if (!cursor || cursor->empty()) return {};
  return "&" + std::string(key) + "=" + net::query_value(*cursor);
}

OrderReading order_reading(const LoadedConnector& connector) {
  // `mark_paid` is on only as the boolean true or the exact text "true".
  const bool flag = member_or_null(connector.config, "mark_paid").as_bool().value_or(false);
  // Both tests are needed, since config_text gives empty text for a JSON boolean. Other spellings,
  // such as "True" or 1, leave it off.
  return {.mark_paid = flag || config_text(connector, "mark_paid") == "true",
          .today = connector.state->today()};
}

// HTTP Basic authentication: key and secret joined by a colon, then base64 with padding. "ck" and
// "cs" give "ck:cs", sent as "Basic Y2s6Y3M=".
net::Header woocommerce_auth(const LoadedConnector& connector) {
  const std::string pair = credential_text(connector, "consumer_key") + ":" +
                           credential_text(connector, "consumer_secret");
  return {"Authorization", "Basic " + core::base64_encode(pair, core::Base64Padding::With)};
}

// Shopify expects the token in a header of its own, not as a bearer token.
net::Header shopify_auth(const LoadedConnector& connector) {
  return {"X-Shopify-Access-Token", credential_text(connector, "access_token")};
}

net::Header lightspeed_auth(const LoadedConnector& connector) {
  return bearer(credential_text(connector, "api_token"));
}

// One run of a shop: its list, read order by order.
template <class Read>
core::Result<SyncReport> sync_shop(const LoadedConnector& connector,
                                   const json::Value::Array* items, Read read,
                                   std::string_view noun) {
  // Worked out once per run, so all orders share the same day and `mark_paid` setting. The lambda
  // holds it by reference, which is sound as long as import_orders uses the reader only during the
  // call.
  const OrderReading reading = order_reading(connector);
  return import_orders(
      connector, items, [&](const json::Value& item) { return read(item, reading); }, noun);
}

}  // namespace

// Asks for the 25 orders changed longest ago. The ascending order matters to the cursor: with 60
// changed orders a run sees the oldest 25, and a cursor taken from them leaves the newer ones for
// later runs. Newest first would move the cursor past orders not yet read.
std::string woocommerce_orders_url(std::string_view base_url,
                                   const std::optional<std::string>& cursor) {
  std::string url = net::url_below(
      base_url,
      "/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed");
  // The cursor is a GMT time: without dates_are_gmt the shop reads it in
  // its own zone, hands the same hours out again and can stick for good.
  if (cursor && !cursor->empty()) url += "&dates_are_gmt=true";
  return url + cursor_part("modified_after", cursor);
}

// Oldest change first, for the same reason as above. `status=any` is needed because Shopify
// otherwise lists only open orders. The caller sets `limit`: 50 for a sync, 1 for a connection
// test.
std::string shopify_orders_url(std::string_view base_url, const std::optional<std::string>& cursor,
                               std::uint32_t limit) {
  return net::url_below(base_url,
                        "/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=" +
                            std::to_string(limit)) +
         cursor_part("updated_at_min", cursor);
}

// Sends no page size, so the number of sales in one answer is up to the service.
std::string lightspeed_sales_url(std::string_view base_url,
                                 const std::optional<std::string>& cursor) {
  return net::url_below(base_url, "/api/v1/sales?status=completed&order=completed_at+asc") +
         cursor_part("since", cursor);
}

// The base address is checked before anything is sent, so a missing setting ends the run without a
// request.
core::Result<SyncReport> sync_woocommerce(const LoadedConnector& connector) {
  auto base = required_base_url(connector);
  if (!base) return core::fail(base.error());
  auto answer = fetch_json(connector, woocommerce_orders_url(*base, connector.last_cursor),
                           {woocommerce_auth(connector)});
  if (!answer) return core::fail(answer.error());
  // WooCommerce sends the orders as a bare array. An object here, such as an error body, has to
  // fail the run; otherwise it would pass for a shop without new orders.
  if (!answer->is_array()) return core::fail(validation_error("error.connector.bad_response"));
  return sync_shop(connector, answer->as_array(), read_woocommerce_order, "orders");
}

core::Result<SyncReport> sync_shopify(const LoadedConnector& connector) {
  auto base = required_base_url(connector);
  if (!base) return core::fail(base.error());
  auto answer = fetch_json(connector, shopify_orders_url(*base, connector.last_cursor, 50),
                           {shopify_auth(connector)});
  if (!answer) return core::fail(answer.error());
  // Here the orders are wrapped in an object, under "orders".
  return sync_shop(connector, array_member(*answer, "orders"), read_shopify_order, "orders");
}

core::Result<SyncReport> sync_lightspeed(const LoadedConnector& connector) {
  auto base = required_base_url(connector);
  if (!base) return core::fail(base.error());
  auto answer = fetch_json(connector, lightspeed_sales_url(*base, connector.last_cursor),
                           {lightspeed_auth(connector)});
  if (!answer) return core::fail(answer.error());
  // The last argument is the noun of the run's note: three imported sales read "3 verkopen".
  return sync_shop(connector, array_member(*answer, "sales"), read_lightspeed_sale, "verkopen");
}

// Passes no cursor, so the test does not depend on how far earlier runs came. It requests the same
// page of orders as a first sync but imports nothing.
core::Result<void> test_woocommerce(const LoadedConnector& connector) {
  auto base = required_base_url(connector);
  if (!base) return core::fail(base.error());
  return probe(connector, woocommerce_orders_url(*base, std::nullopt),
               {woocommerce_auth(connector)});
}

core::Result<void> test_shopify(const LoadedConnector& connector) {
  auto base = required_base_url(connector);
  if (!base) return core::fail(base.error());
  // One order is enough to prove that address and token work.
  return probe(connector, shopify_orders_url(*base, std::nullopt, 1), {shopify_auth(connector)});
}

core::Result<void> test_lightspeed(const LoadedConnector& connector) {
  auto base = required_base_url(connector);
  if (!base) return core::fail(base.error());
  return probe(connector, lightspeed_sales_url(*base, std::nullopt), {lightspeed_auth(connector)});
}

}  // namespace brevano::api
