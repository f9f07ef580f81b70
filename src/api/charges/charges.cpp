#include "api/charges/charges.hpp"

#include <string>
#include <utility>

#include "api/common.hpp"
#include "catalog/catalog_json.hpp"
#include "storage/charges.hpp"

namespace brevano::api {

namespace {

using catalog::Charge;
using http::Response;

// Validates and stores the charge; the id it is stored under.
core::Result<std::string> store(const AppState& state, const Charge& charge) {
  if (auto valid = catalog::validate_charge(charge); !valid) return core::fail(valid.error());
  return storage::upsert_charge(*state.pool, charge);
}

core::Result<Response> list(const AppState& state, const Input<CompanyQuery>& in) {
  auto charges = collect_charges(state, company_of(in));
  if (!charges) return core::fail(charges.error());
  return items_answer(*charges);
}

core::Result<Response> create(const AppState& state, const Input<CompanyQuery, Charge>& in) {
  Charge charge = in.body;
  charge.company_id = company_of(in);
  charge.id.clear();
  auto id = store(state, charge);
  if (!id) return core::fail(id.error());
  return id_status_answer(*id, "created");
}

// Creates or replaces the charge under the path id. A path id that is blank
// draws a new id as a create does, and the answer names that id.
core::Result<Response> update(const AppState& state, const Input<CompanyQuery, Charge>& in) {
  Charge charge = in.body;
  charge.company_id = company_of(in);
  charge.id = path_id(in);
  auto id = store(state, charge);
  if (!id) return core::fail(id.error());
  return id_status_answer(*id, "updated");
}

core::Result<Response> remove(const AppState& state, const Input<CompanyQuery>& in) {
  const auto id = path_id(in);
  if (auto removed = storage::delete_charge(*state.pool, company_of(in), id); !removed) {
    return core::fail(removed.error());
  }
  return id_status_answer(id, "deleted");
}

}  // namespace

core::Result<std::vector<Charge>> collect_charges(const AppState& state,
                                                  std::string_view company_id) {
  return storage::list_charges(*state.pool, company_id);
}

http::Router charges_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/charges", endpoint(state, list));
  router.post("/api/v1/charges", endpoint(state, create));
  router.put("/api/v1/charges/:id", endpoint(state, update));
  router.del("/api/v1/charges/:id", endpoint(state, remove));
  return router;
}

}  // namespace brevano::api
