/*
 * Serves a company's recurring templates over HTTP and starts the run that turns the due ones into
 * documents. Each handler takes the company from the request through company_of and hands it to
 * the template store, to save_template or to run_recurring_templates, so the work stays within
 * that company. Errors from those layers are passed on as they came, and the handlers add little
 * more than the shape of the answer. The JSON table for RunItem is what lets the run's answer
 * write its items.
 */
#include "api/recurring/recurring.hpp"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/common.hpp"
#include "api/recurring/run.hpp"
#include "invoicing/recurring_json.hpp"
#include "invoicing/recurring_service.hpp"
#include "json/decode.hpp"
#include "json/writer.hpp"

namespace brevano::json {

template <>
struct Record<api::RunItem> {
  using R = api::RunItem;
  static constexpr std::string_view name = "RunItem";
  // json::write takes the items of a run's answer from this table, so a field added to RunItem has
  // to be listed here as well to reach the client. The keys stand in ascending order, as in the
  // object run_recurring writes by hand.
  static inline const auto fields = std::tuple{
      required("invoice_id", &R::invoice_id),
      optional("number", &R::number),
      required("sent", &R::sent),
      required("template_id", &R::template_id),
      required("title", &R::title),
  };
};

}  // namespace brevano::json

namespace brevano::api {

namespace {

using http::Response;
using invoicing::RecurringTemplate;

core::Result<Response> list_recurring(const AppState& state, const Input<CompanyQuery>& in) {
  auto& templates = state.store->recurring();
  auto listed = templates.list(company_of(in));
  if (!listed) return core::fail(listed.error());
  return items_answer(*listed);
}

core::Result<Response> get_recurring(const AppState& state, const Input<CompanyQuery>& in) {
  const auto id = path_id(in);
  auto& templates = state.store->recurring();
  auto found = templates.get(company_of(in), id);
  if (!found) return core::fail(found.error());
  // A look-up that worked but found nothing comes back as an empty optional, apart from the failed
  // look-up handled above. It becomes NotFound here.
  if (!*found) return core::fail(core::DomainError::not_found("Recurring", id));
  return Response::json(json::to_json(**found));
}

core::Result<Response> save_recurring(const AppState& state,
                                      const Input<CompanyQuery, RecurringTemplate>& in) {
  auto tmpl = in.body;
  // Overwrites whatever company the body named, so a request cannot save a template into a company
  // other than its own.
  tmpl.company_id = company_of(in);
  auto& templates = state.store->recurring();
  auto id = invoicing::save_template(templates, std::move(tmpl));
  if (!id) return core::fail(id.error());
  return id_status_answer(*id, "saved");
}

core::Result<Response> delete_recurring(const AppState& state, const Input<CompanyQuery>& in) {
  auto& templates = state.store->recurring();
  if (auto removed = templates.remove(company_of(in), path_id(in)); !removed) {
    return core::fail(removed.error());
  }
  return status_answer("deleted");
}

core::Result<Response> run_recurring(const AppState& state, const Input<CompanyQuery>& in) {
  // The date source is handed over uncalled: the run reads the date once it holds its lock, not
  // when the request came in.
  auto items = run_recurring_templates(state, company_of(in), state.today);
  if (!items) return core::fail(items.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("generated");
  // With nothing due this is 0 beside an empty list, and the status is still "ok".
  w.unsigned_integer(items->size());
  w.key("items");
  json::write(w, *items);
  w.key("status");
  w.string("ok");
  w.end_object();
  return Response::json(std::move(out));
}

}  // namespace

http::Router recurring_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/recurring", endpoint(state, list_recurring));
  router.post("/api/v1/recurring", endpoint(state, save_recurring));
  // No POST route here takes an :id, so "run" cannot be mistaken for a template's id.
  router.post("/api/v1/recurring/run", endpoint(state, run_recurring, {.worker_pool = true}));
  router.get("/api/v1/recurring/:id", endpoint(state, get_recurring));
  router.del("/api/v1/recurring/:id", endpoint(state, delete_recurring));
  return router;
}

}  // namespace brevano::api
