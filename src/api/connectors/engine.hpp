// The frame every connector shares: the dispatch on the provider, the one
// outside request of a run or a connection test with its error keys, and
// the rules for reading a provider's JSON.
//
// A request goes through src/net (http and https only, no redirects, TLS
// verified, header values checked) with the loaded connector's limits, 20
// seconds in all, connecting included, unless a test shortens them. Its
// outcomes, as the run's Validation keys:
// - no answer (unusable URL or header, no connection, TLS failure, the time
//   running out before the answer's head, or no client at all):
//   "error.connector.unreachable";
// - a status outside 200..299: "error.connector.test_failed", its body left
//   unread;
// - a 2xx body that cannot be read whole (time running out while it is
//   read, over the cap) or is not JSON: "error.connector.bad_response".
// The service's status, message and body are never passed on or logged.
//
// Everything here waits on outside peers: callers run on the peer lane or
// the scheduler's thread. Safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/connectors/answers.hpp"
#include "api/connectors/integration_record.hpp"
#include "api/connectors/sync_run.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "json/value.hpp"
#include "net/http_client.hpp"

namespace brevano::api {

core::DomainError validation_error(std::string_view key);

// The client of one run or test, always with the options' limits; when it
// cannot be made, Validation "error.connector.unreachable" (a client without
// a limit could hang a run for good).
core::Result<net::HttpClient> connector_http_client(const net::ClientOptions& options);

// One GET of a sync run: the answer's body as JSON.
core::Result<json::Value> fetch_json(const LoadedConnector& connector, std::string url,
                                     std::vector<net::Header> headers);

// One GET of a connection test: nothing when the answer's status is in
// 200..299; the body is never read.
core::Result<void> probe(const LoadedConnector& connector, std::string url,
                         std::vector<net::Header> headers);

// The header "Authorization: Bearer <token>".
net::Header bearer(std::string_view token);

// The config member `base_url` as stored; Validation
// "error.connector.base_url_required" when it is blank.
core::Result<std::string> required_base_url(const LoadedConnector& connector);

// Runs the provider's sync to its end: Validation
// "error.connector.not_implemented" for a provider outside the five.
core::Result<SyncReport> sync_integration(std::string_view provider,
                                          const LoadedConnector& connector);

// Runs the provider's connection test (the same dispatch).
core::Result<void> test_connector(std::string_view provider, const LoadedConnector& connector);

// Loads the integration and tests its connection; writes nothing.
core::Result<void> test_connection(const AppState& state, std::string_view company_id,
                                   std::string_view integration_id);

}  // namespace brevano::api
