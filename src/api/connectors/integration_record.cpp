/*
 * Turns a stored integration into the value a sync run or connection test works from, and back
 * into JSON for the API. The stored row is checked for a known provider before its texts are
 * parsed and its credentials decrypted; from then on connectors read single settings by name
 * through the two text lookups. Encryption goes the other way, for the handlers that save
 * credentials. Settings that cannot be read turn into empty text, while a missing row or an
 * unsupported provider is an error.
 */
#include "api/connectors/integration_record.hpp"

#include <utility>

#include "api/common.hpp"
#include "api/connectors/catalog.hpp"
#include "auth/secret.hpp"
#include "core/text.hpp"

namespace brevano::api {

namespace {

using core::DomainError;

// Only text that fails to parse becomes {}. Valid JSON of another kind passes through unchanged,
// so a stored "null" stays null and the callers must cope with a value that is not an object.
json::Value parsed_or_empty(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return json::Value(json::Value::Object{});
  return std::move(*parsed);
}

// Returns a copy, so the result may outlive the connector. A number or boolean counts as missing:
// {"port": 80} gives empty text for "port".
std::string member_text(const json::Value& object, std::string_view name) {
  const json::Value* member = object.find(name);
  if (member == nullptr) return {};
  const std::string* text = member->as_string();
  return text == nullptr ? std::string() : *text;
}

// The key is written with or without a value, so the view keeps the same members for each
// integration.
void write_optional_text(json::Writer& w, std::string_view key,
                         const std::optional<std::string>& value) {
  w.key(key);
  optional_string(w, value);
}

}  // namespace

net::ClientOptions connector_client_options() {
  return net::limited_to(std::chrono::seconds(20));
}

core::Result<LoadedConnector> load_connector(const AppState& state, std::string_view company_id,
                                             std::string_view integration_id) {
  auto found = storage::get_integration(*state.pool, company_id, integration_id);
  if (!found) return core::fail(found.error());
  // Two levels: the outer result tells whether the read worked, the inner optional whether the
  // company has the row.
  if (!*found)
    return core::fail(DomainError::not_found("Integration", std::string(integration_id)));
  auto& integration = **found;
  if (!provider_implemented(integration.provider)) {
    return core::fail(DomainError::validation("error.connector.not_implemented"));
  }

  LoadedConnector connector;
  // Moves the text out of the row, so the provider check above has to come first.
  connector.provider = std::move(integration.provider);
  connector.company_id = company_id;
  connector.last_cursor = std::move(integration.last_cursor);
  connector.config = parsed_or_empty(integration.config_json);
  // Borrowed, not owned: the state must outlive the connector and its run.
  connector.state = &state;

  // An unreadable credentials column counts as none: the run then meets
  // empty credentials and the outside service refuses them.
  auto stored = storage::get_integration_credentials(*state.pool, company_id, integration_id);
  const std::string stored_text = stored && *stored ? **stored : std::string();
  // Blank text is never handed to the cipher, so an integration saved without credentials loads
  // without a decryption attempt.
  if (core::is_blank(stored_text)) {
    connector.credentials = json::Value(json::Value::Object{});
  } else {
    connector.credentials = parsed_or_empty(auth::reveal_secret(stored_text, *state.secret_key));
  }
  return connector;
}

core::Result<std::optional<std::string>> encrypt_credentials(const AppState& state,
                                                             const json::Value& credentials) {
  const auto* members = credentials.as_object();
  if (members == nullptr) return std::optional<std::string>();
  bool any_text = false;
  for (const auto& [key, value] : *members) {
    const std::string* text = value.as_string();
    // One non-blank text is enough, and then the whole object is sealed, blank members included:
    // {"a": "x", "b": ""} is stored entire, {"a": " "} yields none.
    if (text != nullptr && !core::is_blank(*text)) any_text = true;
  }
  if (!any_text) return std::optional<std::string>();
  auto sealed = auth::encrypt_secret(json::to_text(credentials), *state.secret_key);
  if (!sealed) return core::fail(sealed.error());
  return std::optional<std::string>(std::move(*sealed));
}

std::string config_text(const LoadedConnector& connector, std::string_view name) {
  return member_text(connector.config, name);
}

std::string credential_text(const LoadedConnector& connector, std::string_view name) {
  return member_text(connector.credentials, name);
}

void write_integration_json(json::Writer& w, const storage::Integration& integration) {
  w.begin_object();
  w.key("active");
  w.boolean(integration.active);
  w.key("config");
  json::write_json_value(w, parsed_or_empty(integration.config_json));
  w.key("id");
  w.string(integration.id);
  write_optional_text(w, "last_note", integration.last_note);
  write_optional_text(w, "last_status", integration.last_status);
  write_optional_text(w, "last_sync_at", integration.last_sync_at);
  w.key("name");
  w.string(integration.name);
  w.key("provider");
  w.string(integration.provider);
  w.key("provider_label");
  // A stored provider may have no catalogue entry, hence the null check before the label is read.
  const ConnectorDescriptor* entry = find_connector(integration.provider);
  w.string(entry == nullptr ? std::string_view() : entry->label_key);
  w.key("sync_interval_minutes");
  w.integer(integration.sync_interval_minutes);
  w.end_object();
}

}  // namespace brevano::api
