/*
 * Sends the single GET of a sync run or connection test and reduces its failures to a few fixed
 * Validation keys. fetch_json and probe both go through send_get, which sorts transport failures;
 * they then judge the status themselves, and fetch_json also parses the body. The two dispatchers
 * pick a provider's function by its text, and test_connection loads the stored integration before
 * it uses one of them.
 */
#include "api/connectors/engine.hpp"

#include <utility>

#include "api/connectors/connectors.hpp"
#include "core/text.hpp"

namespace brevano::api {

namespace {

constexpr std::string_view kUnreachable = "error.connector.unreachable";
constexpr std::string_view kTestFailed = "error.connector.test_failed";
constexpr std::string_view kBadResponse = "error.connector.bad_response";

// Succeeds for an answer of any status, a 404 included, so callers must still check is_success.
// The error branch covers only requests that failed on the way.
core::Result<net::HttpResponse> send_get(const LoadedConnector& connector, std::string url,
                                         std::vector<net::Header> headers, net::BodyMode mode) {
  auto client = connector_http_client(connector.client_options);
  if (!client) return core::fail(client.error());
  net::HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body_mode = mode;
  auto response = client->send(request);
  if (response) return std::move(*response);
  const auto& failed = response.error();
  // Must come before the status check, since without an answer there is no status to judge. After
  // it, a body failure under status 500 gives test_failed, and one under 200 gives bad_response.
  if (!failed.answered()) return core::fail(validation_error(kUnreachable));
  // The head came; only the body failed (or was refused as too large).
  if (failed.status < 200 || failed.status > 299) return core::fail(validation_error(kTestFailed));
  return core::fail(validation_error(kBadResponse));
}

}  // namespace

core::DomainError validation_error(std::string_view key) {
  return core::DomainError::validation(std::string(key));
}

// The client's own error is replaced by the fixed key, so its details do not reach the caller.
core::Result<net::HttpClient> connector_http_client(const net::ClientOptions& options) {
  auto client = net::HttpClient::make(options);
  if (!client) return core::fail(validation_error(kUnreachable));
  return std::move(*client);
}

core::Result<json::Value> fetch_json(const LoadedConnector& connector, std::string url,
                                     std::vector<net::Header> headers) {
  auto response =
      send_get(connector, std::move(url), std::move(headers), net::BodyMode::ReadOnSuccess);
  if (!response) return core::fail(response.error());
  if (!response->is_success()) return core::fail(validation_error(kTestFailed));
  auto parsed = json::parse(response->body);
  if (!parsed) return core::fail(validation_error(kBadResponse));
  return std::move(*parsed);
}

// Relies on send_get giving kBadResponse for a 2xx head alone. If another failure were given that
// key, the test would report it as a working connection.
core::Result<void> probe(const LoadedConnector& connector, std::string url,
                         std::vector<net::Header> headers) {
  auto response = send_get(connector, std::move(url), std::move(headers), net::BodyMode::Skip);
  // A 2xx head passes whatever follows it: the test never reads a body.
  if (!response && response.error().text() == kBadResponse) return {};
  if (!response) return core::fail(response.error());
  if (!response->is_success()) return core::fail(validation_error(kTestFailed));
  return {};
}

net::Header bearer(std::string_view token) {
  return {"Authorization", "Bearer " + std::string(token)};
}

// Unlike the api_base of Mollie and Stripe, this address has no default to fall back on, so a
// blank one is an error.
core::Result<std::string> required_base_url(const LoadedConnector& connector) {
  std::string base = config_text(connector, "base_url");
  if (core::is_blank(base))
    return core::fail(validation_error("error.connector.base_url_required"));
  return base;
}

// The comparison is exact, so "Shopify" with a capital ends in not_implemented. A new provider
// needs a branch here, one in test_connector and its text in provider_implemented.
core::Result<SyncReport> sync_integration(std::string_view provider,
                                          const LoadedConnector& connector) {
  if (provider == "woocommerce") return sync_woocommerce(connector);
  if (provider == "shopify") return sync_shopify(connector);
  if (provider == "lightspeed") return sync_lightspeed(connector);
  if (provider == "mollie") return sync_mollie(connector);
  if (provider == "stripe") return sync_stripe(connector);
  return core::fail(validation_error("error.connector.not_implemented"));
}

core::Result<void> test_connector(std::string_view provider, const LoadedConnector& connector) {
  if (provider == "woocommerce") return test_woocommerce(connector);
  if (provider == "shopify") return test_shopify(connector);
  if (provider == "lightspeed") return test_lightspeed(connector);
  if (provider == "mollie") return test_mollie(connector);
  if (provider == "stripe") return test_stripe(connector);
  return core::fail(validation_error("error.connector.not_implemented"));
}

// A load error is returned unchanged and no request goes out. The provider text is a view into the
// local connector, which lives until the test has returned.
core::Result<void> test_connection(const AppState& state, std::string_view company_id,
                                   std::string_view integration_id) {
  auto connector = load_connector(state, company_id, integration_id);
  if (!connector) return core::fail(connector.error());
  return test_connector(connector->provider, *connector);
}

}  // namespace brevano::api
