// An integration as a run sees it, and as the API shows it.
//
// load_connector reads the integration of a company afresh, with its
// credentials decrypted, into a LoadedConnector that lives for one sync run
// or one connection test. Loading is forgiving where the stored values are
// unreadable: config that is not JSON and credentials that cannot be
// decrypted or parsed become empty objects (a failed decryption logs the
// cipher's warning), so a run meets missing settings rather than a load
// failure. Credentials never leave this code: not in the view, not in a log.
// Safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/app_state.hpp"
#include "core/result.hpp"
#include "json/decode.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "net/http_client.hpp"
#include "storage/integrations.hpp"

namespace brevano::api {

// Every connector request is bounded by these: 20 seconds in all, from the
// start of the request until its body is read; connecting may use all of it.
net::ClientOptions connector_client_options();

struct LoadedConnector {
  std::string provider;
  std::string company_id;
  std::optional<std::string> last_cursor;
  json::Value config;
  json::Value credentials;
  const AppState* state = nullptr;
  // The limits of the run's outside requests (tests shorten them).
  net::ClientOptions client_options = connector_client_options();
};

// NotFound "Integration" when the company has no such integration, Storage
// when it cannot be read, Validation "error.connector.not_implemented" for a
// provider without a connector.
core::Result<LoadedConnector> load_connector(const AppState& state, std::string_view company_id,
                                             std::string_view integration_id);

// The stored form of credentials: the whole object as compact sorted JSON,
// encrypted; none when the value is not an object or holds no text that is
// non-blank. Internal when the cipher fails.
core::Result<std::optional<std::string>> encrypt_credentials(const AppState& state,
                                                             const json::Value& credentials);

// The text member `name` of the config or credentials object, unchanged;
// the empty text when either is not an object, the member is absent or not
// a JSON text.
std::string config_text(const LoadedConnector& connector, std::string_view name);
std::string credential_text(const LoadedConnector& connector, std::string_view name);

// The view of one integration: active, config (parsed; {} when not JSON),
// id, last_note, last_status, last_sync_at, name, provider, provider_label
// (the catalogue's label key, "" without an entry), sync_interval_minutes.
void write_integration_json(json::Writer& writer, const storage::Integration& integration);

}  // namespace brevano::api

namespace brevano::json {

// A run of the run log: finished_at, note (or null), processed, skipped,
// started_at, status.
template <>
struct Record<storage::IntegrationRun> {
  using R = storage::IntegrationRun;
  static constexpr std::string_view name = "IntegrationRun";
  static inline const auto fields = std::tuple{
      required("started_at", &R::started_at), required("finished_at", &R::finished_at),
      required("status", &R::status),         required("processed", &R::processed),
      required("skipped", &R::skipped),       optional("note", &R::note),
  };
};

}  // namespace brevano::json
