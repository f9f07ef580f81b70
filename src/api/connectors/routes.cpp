/*
 * Handles the integrations API: each handler first asks for an administrator, then settles the
 * company and id, calls storage or the sync engine, and turns the result into JSON. Failures
 * travel back as domain errors, so a handler returns at the first one. Create and update share one
 * body type and its clean-up helpers, but differ in what they accept: only create reads the
 * provider, and only update keeps stored credentials when the body brings none. A manual sync goes
 * through run_sync, which also writes the run that the run log later lists.
 */
#include "api/connectors/routes.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "api/access.hpp"
#include "api/common.hpp"
#include "api/connectors/catalog.hpp"
#include "api/connectors/engine.hpp"
#include "api/connectors/integration_record.hpp"
#include "api/connectors/sync_run.hpp"
#include "api/peers.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "json/decode.hpp"
#include "json/value.hpp"
#include "storage/integrations.hpp"

namespace brevano::api {

// The body of create and update.
struct SaveBody {
  // These three may be absent or null in the JSON; the handlers decide what that means. A missing
  // company falls back to the default one, a missing name is refused, and a missing provider is
  // refused by create and ignored by update.
  std::optional<std::string> company_id;
  std::optional<std::string> provider;
  std::optional<std::string> name;
  json::Value config;
  // Plain values as sent by the client. They are encrypted before they reach storage, and no
  // answer built here contains them.
  json::Value credentials;
  bool active = true;
  std::int64_t sync_interval_minutes = 0;
};

}  // namespace brevano::api

namespace brevano::json {

template <>
struct Record<api::SaveBody> {
  using R = api::SaveBody;
  static constexpr std::string_view name = "SaveBody";
  // Absent members take their defaults on update too, and update writes them: a body without
  // `active` switches the integration on, and one without `sync_interval_minutes` stores 0. A
  // client therefore has to send the full settings, not just the changed ones.
  static inline const auto fields = std::tuple{
      nullable("company_id", &R::company_id),
      nullable("provider", &R::provider),
      nullable("name", &R::name),
      defaulted("config", &R::config),
      defaulted("credentials", &R::credentials),
      defaulted("active", &R::active, true),
      defaulted("sync_interval_minutes", &R::sync_interval_minutes),
  };
};

}  // namespace brevano::json

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;

// The number of runs the run log shows.
constexpr std::int64_t kRunLogRows = 50;

// A template so that handlers with different query and body types share one check. It drops the
// administrator's identity and passes on only success or the error.
template <class Query, class Body>
core::Result<void> admin_only(const AppState& state, const Input<Query, Body>& in) {
  auto admin = require_admin(state, in.request.headers);
  if (!admin) return core::fail(admin.error());
  return {};
}

DomainError integration_not_found(std::string_view id) {
  return DomainError::not_found("Integration", std::string(id));
}

// The trimmed name is what gets stored: "  Shop " becomes "Shop", while an absent, empty or blank
// name is a validation error.
core::Result<std::string> required_name(const SaveBody& body) {
  std::string name(core::trim_ws(body.name.value_or("")));
  if (name.empty()) return core::fail(validation_error("error.connector.name_required"));
  return name;
}

// A null or absent config is stored as "null", like any other value.
std::string config_json(const SaveBody& body) {
  return json::to_text(body.config);
}

// Keeps negative intervals out of storage: -5 becomes 0, 15 stays 15.
std::int64_t interval_of(const SaveBody& body) {
  return body.sync_interval_minutes > 0 ? body.sync_interval_minutes : 0;
}

core::Result<Response> catalog(const AppState& state, const Input<NoQuery>& in) {
  if (auto admin = admin_only(state, in); !admin) return core::fail(admin.error());
  return items_answer(connector_catalog(), write_catalog_row);
}

core::Result<Response> list(const AppState& state, const Input<CompanyQuery>& in) {
  if (auto admin = admin_only(state, in); !admin) return core::fail(admin.error());
  auto integrations = storage::list_integrations(*state.pool, company_of(in));
  if (!integrations) return core::fail(integrations.error());
  return items_answer(*integrations, write_integration_json);
}

core::Result<Response> detail(const AppState& state, const Input<CompanyQuery>& in) {
  if (auto admin = admin_only(state, in); !admin) return core::fail(admin.error());
  const auto id = path_id(in);
  // The lookup takes the company along with the id, so an id belonging to another company is
  // answered as not found.
  auto found = storage::get_integration(*state.pool, company_of(in), id);
  if (!found) return core::fail(found.error());
  if (!*found) return core::fail(integration_not_found(id));
  std::string out;
  json::Writer w(out);
  write_integration_json(w, **found);
  return Response::json(std::move(out));
}

core::Result<Response> remove(const AppState& state, const Input<CompanyQuery>& in) {
  if (auto admin = admin_only(state, in); !admin) return core::fail(admin.error());
  const auto id = path_id(in);
  auto removed = storage::delete_integration(*state.pool, company_of(in), id);
  if (!removed) return core::fail(removed.error());
  // The number of deleted rows tells whether the id existed, without a read beforehand; deleting
  // the same id twice gives not found the second time.
  if (*removed == 0) return core::fail(integration_not_found(id));
  return status_answer("deleted");
}

// Everything that can be refused is settled before the insert, encryption included, so a failing
// step leaves no half-made integration behind.
core::Result<Response> create(const AppState& state, const Input<NoQuery, SaveBody>& in) {
  if (auto admin = admin_only(state, in); !admin) return core::fail(admin.error());
  const auto& body = in.body;
  const auto company = company_or_default(body.company_id);
  const std::string provider = body.provider.value_or("");
  const ConnectorDescriptor* entry = find_connector(provider);
  if (entry == nullptr) return core::fail(validation_error("error.connector.unknown"));
  // Both tests must pass: the catalogue may announce a connector as coming soon, and
  // load_connector would later refuse a provider that is not implemented.
  if (entry->status == Status::ComingSoon || !provider_implemented(provider)) {
    return core::fail(validation_error("error.connector.unavailable"));
  }
  auto name = required_name(body);
  if (!name) return core::fail(name.error());
  auto credentials = encrypt_credentials(state, body.credentials);
  if (!credentials) return core::fail(credentials.error());

  // The id is made here, not taken from the client, and goes back in the answer. `credentials_enc`
  // stays empty when the body held no non-blank text.
  storage::NewIntegration integration{
      .id = core::new_uuid_hex(),
      .provider = provider,
      .name = std::move(*name),
      .config_json = config_json(body),
      .credentials_enc = std::move(*credentials),
      .active = body.active,
      .sync_interval_minutes = interval_of(body),
      .created_at = core::system_now(),
  };
  if (auto stored = storage::insert_integration(*state.pool, company, integration); !stored) {
    return core::fail(stored.error());
  }
  return id_status_answer(integration.id, "created");
}

// Replaces name, config, active flag and interval in one storage call, then the credentials in a
// second one if there are any. The provider in the body is not read, so an integration keeps the
// one it was created with.
core::Result<Response> update(const AppState& state, const Input<NoQuery, SaveBody>& in) {
  if (auto admin = admin_only(state, in); !admin) return core::fail(admin.error());
  const auto& body = in.body;
  const auto company = company_or_default(body.company_id);
  const auto id = path_id(in);
  auto name = required_name(body);
  if (!name) return core::fail(name.error());
  auto changed = storage::update_integration(*state.pool, company, id, *name, config_json(body),
                                             body.active, interval_of(body));
  if (!changed) return core::fail(changed.error());
  // No changed row means the company has no such integration; returning here keeps credentials
  // from being encrypted and written for an unknown id.
  if (*changed == 0) return core::fail(integration_not_found(id));
  // Credentials are replaced only when the body brings some.
  auto credentials = encrypt_credentials(state, body.credentials);
  if (!credentials) return core::fail(credentials.error());
  // A body with {"api_key": ""} yields none, so a form sent back with its secret fields blank
  // leaves the stored credentials in place. It also means that update cannot clear them.
  if (*credentials) {
    if (auto set = storage::set_integration_credentials(*state.pool, company, id, **credentials);
        !set) {
      return core::fail(set.error());
    }
  }
  return id_status_answer(id, "updated");
}

core::Result<Response> test(const AppState& state, const Input<CompanyQuery>& in) {
  if (auto admin = admin_only(state, in); !admin) return core::fail(admin.error());
  if (auto tested = test_connection(state, company_of(in), path_id(in)); !tested) {
    return core::fail(tested.error());
  }
  return status_answer("ok");
}

// Waits for the whole run and answers with its counts and note.
core::Result<Response> sync(const AppState& state, const Input<CompanyQuery>& in) {
  if (auto admin = admin_only(state, in); !admin) return core::fail(admin.error());
  // The same run, lock and record as the scheduler's.
  auto run = run_sync(state, company_of(in), path_id(in), load_and_sync, core::system_now);
  // By now run_sync has already tried to record the run, so a failed sync can appear in the run
  // log even though the client receives an error.
  if (!run.outcome) return core::fail(run.outcome.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("note");
  w.string(run.outcome->note);
  w.key("processed");
  w.unsigned_integer(run.outcome->processed);
  w.key("skipped");
  w.unsigned_integer(run.outcome->skipped);
  w.key("status");
  w.string("synced");
  w.end_object();
  return Response::json(std::move(out));
}

// The integration itself is not looked up, so this handler has no not-found answer of its own. No
// row writer is passed: the members come from the Record of IntegrationRun in
// integration_record.hpp.
core::Result<Response> runs(const AppState& state, const Input<CompanyQuery>& in) {
  if (auto admin = admin_only(state, in); !admin) return core::fail(admin.error());
  auto listed =
      storage::list_integration_runs(*state.pool, company_of(in), path_id(in), kRunLogRows);
  if (!listed) return core::fail(listed.error());
  return items_answer(*listed);
}

}  // namespace

http::Router connectors_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/integrations", endpoint(state, list));
  router.post("/api/v1/integrations", endpoint(state, create));
  // "catalog" also fits the `:id` pattern below, but it cannot hide an integration: create makes
  // hex ids, and "catalog" is not one.
  router.get("/api/v1/integrations/catalog", endpoint(state, catalog));
  router.get("/api/v1/integrations/:id", endpoint(state, detail));
  router.put("/api/v1/integrations/:id", endpoint(state, update));
  router.del("/api/v1/integrations/:id", endpoint(state, remove));
  // This route and the sync below call an outside service, so they carry the peer option that the
  // storage-only routes go without.
  router.post("/api/v1/integrations/:id/test", endpoint(state, test, {.peer = peers::kConnectors}));
  router.post("/api/v1/integrations/:id/sync", endpoint(state, sync, {.peer = peers::kConnectors}));
  router.get("/api/v1/integrations/:id/runs", endpoint(state, runs));
  return router;
}

}  // namespace brevano::api
