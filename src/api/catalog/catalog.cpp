#include "api/catalog/catalog.hpp"

#include <utility>

#include "api/common.hpp"
#include "catalog/catalog_json.hpp"
#include "catalog/catalog_service.hpp"
#include "storage/catalog.hpp"

namespace brevano::api {

namespace {

using catalog::CatalogItem;
using http::Response;

core::Result<Response> list(const AppState& state, const Input<SearchQuery>& in) {
  storage::SqliteCatalogRepository repository(*state.pool);
  auto items = catalog::list_catalog_items(repository, company_of(in), in.query.search);
  if (!items) return core::fail(items.error());
  return items_answer(*items);
}

core::Result<Response> read(const AppState& state, const Input<CompanyQuery>& in) {
  storage::SqliteCatalogRepository repository(*state.pool);
  const auto id = path_id(in);
  auto item = repository.get(company_of(in), id);
  if (!item) return core::fail(item.error());
  if (!*item) return core::fail(core::DomainError::not_found("CatalogItem", id));
  return Response::json(json::to_json(**item));
}

core::Result<Response> create(const AppState& state, const Input<CompanyQuery, CatalogItem>& in) {
  storage::SqliteCatalogRepository repository(*state.pool);
  CatalogItem item = in.body;
  item.company_id = company_of(in);
  auto id = catalog::create_catalog_item(repository, item);
  if (!id) return core::fail(id.error());
  return id_status_answer(*id, "created");
}

core::Result<Response> update(const AppState& state, const Input<CompanyQuery, CatalogItem>& in) {
  storage::SqliteCatalogRepository repository(*state.pool);
  CatalogItem item = in.body;
  item.company_id = company_of(in);
  item.id = path_id(in);
  if (auto updated = catalog::update_catalog_item(repository, item); !updated) {
    return core::fail(updated.error());
  }
  return id_status_answer(item.id, "updated");
}

core::Result<Response> remove(const AppState& state, const Input<CompanyQuery>& in) {
  storage::SqliteCatalogRepository repository(*state.pool);
  const auto id = path_id(in);
  if (auto removed = repository.remove(company_of(in), id); !removed) {
    return core::fail(removed.error());
  }
  return id_status_answer(id, "deleted");
}

}  // namespace

http::Router catalog_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/catalog", endpoint(state, list));
  router.post("/api/v1/catalog", endpoint(state, create));
  router.get("/api/v1/catalog/:id", endpoint(state, read));
  router.put("/api/v1/catalog/:id", endpoint(state, update));
  router.del("/api/v1/catalog/:id", endpoint(state, remove));
  return router;
}

}  // namespace brevano::api
