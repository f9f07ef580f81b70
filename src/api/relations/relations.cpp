/*
 * Handles the requests on a company's relations and offers find_relation to other endpoints, such
 * as the VAT check. A handler takes the company from the request, and for a single relation the id
 * from the path, then leaves the rules to the functions in `relations`. What the body says about
 * the company, or on an update about the id, is overwritten before it is passed on. Errors come
 * back from those functions and go out unchanged.
 */
#include "api/relations/relations.hpp"

#include <optional>
#include <string>
#include <utility>

#include "api/common.hpp"
#include "relations/relation_json.hpp"
#include "relations/relation_service.hpp"

namespace brevano::api {

namespace {

using http::Response;
using relations::Relation;

core::Result<Response> list(const AppState& state, const Input<SearchQuery>& in) {
  auto& repository = state.store->relations();
  auto found = relations::list_relations(repository, company_of(in), in.query.search);
  if (!found) return core::fail(found.error());
  return items_answer(*found);
}

core::Result<Response> read(const AppState& state, const Input<CompanyQuery>& in) {
  auto relation = find_relation(state, company_of(in), path_id(in));
  if (!relation) return core::fail(relation.error());
  return Response::json(json::to_json(*relation));
}

core::Result<Response> create(const AppState& state, const Input<CompanyQuery, Relation>& in) {
  auto& repository = state.store->relations();
  Relation relation = in.body;
  // The request's company replaces the one in the body, so a client cannot create a relation in
  // another company by naming it there.
  relation.company_id = company_of(in);
  auto id = relations::create_relation(repository, relation);
  if (!id) return core::fail(id.error());
  return id_status_answer(*id, "created");
}

core::Result<Response> update(const AppState& state, const Input<CompanyQuery, Relation>& in) {
  auto& repository = state.store->relations();
  // The stored relation is not read or merged here: update_relation receives the body as decoded,
  // with just the company and the id set.
  Relation relation = in.body;
  relation.company_id = company_of(in);
  // The path decides which relation changes: a body with id "b" sent to /api/v1/relations/a
  // updates "a".
  relation.id = path_id(in);
  if (auto updated = relations::update_relation(repository, relation); !updated) {
    return core::fail(updated.error());
  }
  return id_status_answer(relation.id, "updated");
}

core::Result<Response> remove(const AppState& state, const Input<CompanyQuery>& in) {
  auto& repository = state.store->relations();
  // Kept in a variable because both the delete and the answer need it.
  const auto id = path_id(in);
  if (auto removed = relations::delete_relation(repository, company_of(in), id); !removed) {
    return core::fail(removed.error());
  }
  return id_status_answer(id, "deleted");
}

}  // namespace

core::Result<Relation> find_relation(const AppState& state, std::string_view company_id,
                                     std::string_view id) {
  auto& repository = state.store->relations();
  auto relation = relations::load_relation(repository, company_id, id);
  if (!relation) return core::fail(relation.error());
  // An empty optional means the look-up worked and found no such relation in this company. A
  // look-up that failed has returned its own error one line earlier.
  if (!*relation) return core::fail(core::DomainError::not_found("Relation", std::string(id)));
  // The first star opens the result and the second the optional. Both are local, so the relation
  // can be moved out instead of copied.
  return std::move(**relation);
}

http::Router relations_router(StateHandle state) {
  http::Router router;
  // Grows with every customer a shop or till brings in.
  router.get("/api/v1/relations", endpoint(state, list, {.memory_heavy = true}));
  router.post("/api/v1/relations", endpoint(state, create));
  router.get("/api/v1/relations/:id", endpoint(state, read));
  router.put("/api/v1/relations/:id", endpoint(state, update));
  router.del("/api/v1/relations/:id", endpoint(state, remove));
  return router;
}

}  // namespace brevano::api
