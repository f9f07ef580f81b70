/*
 * Answers catalogue requests by handing them to the repository held in the shared state and
 * shaping what comes back as JSON or CSV. Listing, creating, updating, importing and exporting
 * pass through the catalogue service, while reading and deleting one item go straight to the
 * repository. A handler returns a failure unchanged, and `endpoint` turns it into the error body.
 */
#include "api/catalog/catalog.hpp"

#include <utility>

#include "api/common.hpp"
#include "catalog/catalog_csv.hpp"
#include "catalog/catalog_json.hpp"
#include "catalog/catalog_service.hpp"

namespace brevano::api {

namespace {

using catalog::CatalogItem;
using http::Response;

core::Result<Response> list(const AppState& state, const Input<SearchQuery>& in) {
  auto& repository = state.store->catalog();
  auto items = catalog::list_catalog_items(repository, company_of(in), in.query.search);
  if (!items) return core::fail(items.error());
  return items_answer(*items);
}

core::Result<Response> read(const AppState& state, const Input<CompanyQuery>& in) {
  auto& repository = state.store->catalog();
  const auto id = path_id(in);
  auto item = repository.get(company_of(in), id);
  if (!item) return core::fail(item.error());
  // Two layers to unwrap: a failed lookup has returned above, and a lookup that worked but found
  // nothing ends here, before `**item` is read.
  if (!*item) return core::fail(core::DomainError::not_found("CatalogItem", id));
  return Response::json(json::to_json(**item));
}

core::Result<Response> create(const AppState& state, const Input<CompanyQuery, CatalogItem>& in) {
  auto& repository = state.store->catalog();
  CatalogItem item = in.body;
  // Overwrites the company named in the body, so the item is stored under the request's company.
  // The body's id is passed on as sent.
  item.company_id = company_of(in);
  auto id = catalog::create_catalog_item(repository, item);
  if (!id) return core::fail(id.error());
  return id_status_answer(*id, "created");
}

core::Result<Response> update(const AppState& state, const Input<CompanyQuery, CatalogItem>& in) {
  auto& repository = state.store->catalog();
  CatalogItem item = in.body;
  item.company_id = company_of(in);
  // The path decides which item is written; an id in the body is ignored.
  item.id = path_id(in);
  if (auto updated = catalog::update_catalog_item(repository, item); !updated) {
    return core::fail(updated.error());
  }
  return id_status_answer(item.id, "updated");
}

// Looks nothing up first: the answer is "deleted" whenever the repository reports no failure.
core::Result<Response> remove(const AppState& state, const Input<CompanyQuery>& in) {
  auto& repository = state.store->catalog();
  const auto id = path_id(in);
  if (auto removed = repository.remove(company_of(in), id); !removed) {
    return core::fail(removed.error());
  }
  return id_status_answer(id, "deleted");
}

core::Result<Response> import_csv(const AppState& state,
                                  const Input<CompanyQuery, CatalogImportBody>& in) {
  auto& repository = state.store->catalog();
  // A company in the body wins as soon as it is present, even when blank: a body with " " and a
  // query with "shop1" import into "default", not "shop1".
  const auto company =
      company_or_default(in.body.company_id ? in.body.company_id : in.query.company_id);
  auto summary = catalog::import_catalog_csv(repository, company, in.body.content);
  if (!summary) return core::fail(summary.error());

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("created");
  w.unsigned_integer(summary->created);
  w.key("errors");
  json::write(w, summary->errors);
  w.key("skipped");
  w.unsigned_integer(summary->skipped);
  w.key("updated");
  w.unsigned_integer(summary->updated);
  w.end_object();
  return Response::json(std::move(out));
}

core::Result<Response> export_csv(const AppState& state, const Input<CompanyQuery>& in) {
  auto& repository = state.store->catalog();
  // Without a search text the file covers the same items as an unfiltered list.
  auto items = catalog::list_catalog_items(repository, company_of(in), std::nullopt);
  if (!items) return core::fail(items.error());
  auto response = Response::file(catalog::export_catalog_csv(*items), "text/csv; charset=utf-8");
  response.headers.add("Content-Disposition", "attachment; filename=\"catalogus.csv\"");
  return response;
}

}  // namespace

http::Router catalog_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/catalog", endpoint(state, list));
  router.post("/api/v1/catalog", endpoint(state, create));
  router.post("/api/v1/catalog/import", endpoint(state, import_csv, {.worker_pool = true}));
  // Has the same shape as `/:id` below, where "export.csv" would read as an id; keep the fixed
  // path registered ahead of it.
  router.get("/api/v1/catalog/export.csv", endpoint(state, export_csv, {.worker_pool = true}));
  router.get("/api/v1/catalog/:id", endpoint(state, read));
  router.put("/api/v1/catalog/:id", endpoint(state, update));
  router.del("/api/v1/catalog/:id", endpoint(state, remove));
  return router;
}

}  // namespace brevano::api
