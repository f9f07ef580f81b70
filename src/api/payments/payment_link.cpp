/*
 * Loads one document of the request's company and has a payment link made for it, answering the
 * link's address with the provider's reference. The document is looked up first, so an id that
 * names none fails before a link is asked for. Errors of both steps are passed on unchanged, and
 * the answer is written only once a link exists.
 */
#include "api/payments/payment_link.hpp"

#include <string>

#include "api/common.hpp"
#include "api/peers.hpp"
#include "invoicing/invoicing_service.hpp"
#include "json/writer.hpp"
#include "payments/payment_link.hpp"

namespace brevano::api {

namespace {

core::Result<http::Response> create_link(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const auto id = path_id(in);
  auto& repository = state.store->invoices();
  auto document = invoicing::require_document(repository, company, id);
  if (!document) return core::fail(document.error());

  auto link = payments::create_payment_link(*state.pool, *state.secret_key, company, *document);
  if (!link) return core::fail(link.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("provider_ref");
  w.string(link->provider_ref);
  w.key("url");
  w.string(link->url);
  w.end_object();
  return http::Response::json(std::move(out));
}

}  // namespace

http::Router payment_link_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/invoices/:id/payment-link",
              endpoint(state, create_link, {.peer = peers::kPayments}));
  return router;
}

}  // namespace brevano::api
