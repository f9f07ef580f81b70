// The five connectors: per outside service its sync step, its connection
// test and the addresses both use. The shops (WooCommerce, Shopify) and the
// till (Lightspeed) turn orders and sales changed since the stored cursor
// into finalised invoices; the payment providers (Mollie, Stripe) book their
// latest paid payments on the invoices they name, once each. One request
// per run. Safe on any thread; every step waits on its service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/connectors/engine.hpp"
#include "api/connectors/integration_record.hpp"
#include "core/result.hpp"

namespace brevano::api {

// The orders list; the cursor goes out percent-encoded.
std::string woocommerce_orders_url(std::string_view base_url,
                                   const std::optional<std::string>& cursor);
std::string shopify_orders_url(std::string_view base_url, const std::optional<std::string>& cursor,
                               std::uint32_t limit);
std::string lightspeed_sales_url(std::string_view base_url,
                                 const std::optional<std::string>& cursor);
// The config's `api_base` unless blank, else the service's public API;
// trailing "/" removed.
std::string mollie_api_root(const LoadedConnector& connector);
std::string stripe_api_root(const LoadedConnector& connector);

core::Result<SyncReport> sync_woocommerce(const LoadedConnector& connector);
core::Result<SyncReport> sync_shopify(const LoadedConnector& connector);
core::Result<SyncReport> sync_lightspeed(const LoadedConnector& connector);
core::Result<SyncReport> sync_mollie(const LoadedConnector& connector);
core::Result<SyncReport> sync_stripe(const LoadedConnector& connector);

core::Result<void> test_woocommerce(const LoadedConnector& connector);
core::Result<void> test_shopify(const LoadedConnector& connector);
core::Result<void> test_lightspeed(const LoadedConnector& connector);
core::Result<void> test_mollie(const LoadedConnector& connector);
core::Result<void> test_stripe(const LoadedConnector& connector);

}  // namespace brevano::api
