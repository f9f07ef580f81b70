/*
 * Reads companies from storage and writes them out as JSON, and adds new ones. Creation passes the
 * administrator check, validates the name, stores the row and seeds its dunning defaults, in that
 * order; the first step that fails ends the request with its error. The two handlers are reached
 * through the endpoint and the router built at the end.
 */
#include "api/accounts/companies.hpp"

#include "api/access.hpp"
#include "api/common.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "json/writer.hpp"
#include "storage/dunning_seed.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;

core::Result<Response> list(const AppState& state, const Input<>&) {
  auto companies = storage::list_companies(*state.pool);
  if (!companies) return core::fail(companies.error());
  return Response::json("{\"items\":" + company_rows_json(*companies) + "}");
}

core::Result<Response> create(const AppState& state, const Input<NoQuery, CompanyCreateBody>& in) {
  if (auto admin = require_admin(state, in.request.headers); !admin) {
    return core::fail(admin.error());
  }
  const auto name = core::trim_ws(in.body.name);
  if (name.empty()) return core::fail(DomainError::validation("error.company.name_required"));
  // Takes the first 8 hex digits of a fresh UUID, so one starting 3f9a0c12 gives "adm-3f9a0c12".
  // That is only 32 bits, so the insert has to cope with an id drawn before.
  const auto id = "adm-" + core::new_uuid_hex().substr(0, 8);
  // Insert-or-ignore: a drawn id that exists already keeps its row, and the
  // seeding below leaves a company that has levels alone.
  if (auto inserted = storage::ensure_company(*state.pool, id, name); !inserted) {
    return core::fail(inserted.error());
  }
  if (auto seeded = storage::seed_dunning_defaults(*state.pool, id); !seeded) {
    return core::fail(seeded.error());
  }

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("name");
  w.string(name);
  w.key("status");
  w.string("created");
  w.end_object();
  return Response::json(std::move(out));
}

}  // namespace

// Gives the bare array, which list wraps in an object under "items"; no companies give [].
std::string company_rows_json(const std::vector<storage::Company>& companies) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& company : companies) {
    w.begin_object();
    w.key("id");
    w.string(company.id);
    w.key("name");
    w.string(company.name);
    w.end_object();
  }
  w.end_array();
  return out;
}

http::Endpoint list_companies_endpoint(StateHandle state) {
  return endpoint(std::move(state), list);
}

http::Router company_creation_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/companies", endpoint(std::move(state), create));
  return router;
}

}  // namespace brevano::api
