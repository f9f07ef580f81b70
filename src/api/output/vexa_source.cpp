/*
 * Gathers a document's data, template and engine settings, sends template and data to the engine
 * as one JSON body and returns the engine's bytes as a file. The engine is called last, so a
 * missing document or data that cannot be built ends the request before any call to it.
 */
#include "api/output/vexa_source.hpp"

#include <string>
#include <utility>

#include "api/common.hpp"
#include "api/output/downloads.hpp"
#include "api/peers.hpp"
#include "documents/document_data.hpp"
#include "documents/vexa.hpp"
#include "documents/vexa_data.hpp"
#include "invoicing/invoicing_service.hpp"

namespace brevano::api {

namespace {

using http::Response;

// Borrows the text without copying it, so the view holds only as long as the optional it came from
// lives unchanged. In vexa_source that is data, which outlives the call the views are passed to.
std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

core::Result<Response> vexa_source(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const auto id = path_id(in);

  auto& repository = state.store->invoices();
  auto loaded = invoicing::require_document(repository, company, id);
  if (!loaded) return core::fail(loaded.error());
  // Refers into loaded, which therefore has to stay intact until the file name is built at the
  // end.
  const auto& document = *loaded;

  auto data = documents::load_document_data(*state.pool, company, document);
  if (!data) return core::fail(data.error());
  auto template_value = documents::load_vexa_template(*state.pool, company, document.kind);
  auto vexa_data =
      documents::vexa_document_data(document, data->totals, data->customer_name,
                                    as_view(data->customer_address), as_view(data->supplier_iban));
  if (!vexa_data) return core::fail(vexa_data.error());
  const auto engine = documents::vexa_engine_settings(*state.pool, *state.secret_key, company);

  json::Value body(json::Value::Object{});
  // Template and data are moved into body, so neither may be read after these two lines.
  body.set("template", std::move(template_value));
  body.set("data", std::move(*vexa_data));
  auto filled = documents::call_vexa_service(body, engine.base_url, "fill", engine.api_token);
  if (!filled) return core::fail(filled.error());

  return file_answer(std::move(*filled), "application/vexa",
                     download_disposition("attachment", document.number, "vexa"));
}

}  // namespace

http::Router vexa_source_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/invoices/:id/vexa",
             endpoint(std::move(state), vexa_source, {.peer = peers::kVexa}));
  return router;
}

}  // namespace brevano::api
