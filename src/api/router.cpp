#include "api/router.hpp"

#include "api/access.hpp"
#include "api/api_keys.hpp"
#include "api/auth.hpp"
#include "api/companies.hpp"
#include "api/downloads.hpp"
#include "api/dunning.hpp"
#include "api/health.hpp"
#include "api/invoice_email.hpp"
#include "api/invoice_payments_routes.hpp"
#include "api/invoices.hpp"
#include "api/peppol.hpp"
#include "api/users.hpp"
#include "api/vexa_source.hpp"
#include "http/endpoint.hpp"

namespace brevano::api {

http::Router api_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/health", http::endpoint(health_handler(state)));
  router.get("/api/v1/companies", list_companies_endpoint(state));
  router.merge(company_creation_router(state));
  router.merge(users_router(state));
  router.merge(auth_router(state));
  router.merge(api_keys_router(state));
  router.merge(invoices_router(state));
  router.merge(invoice_money_routes(state));
  router.merge(invoice_email_router(state));
  router.merge(vexa_source_router(state));
  router.merge(dunning_router(state));
  router.merge(downloads_router(state));
  router.merge(peppol_router(state));

  // The last wrapped runs first: the session check, then the heavy limit.
  router.wrap(
      [state](const http::Request& request) { return limit_heavy_requests(*state, request); });
  router.wrap([state](const http::Request& request) { return require_session(*state, request); });
  return router;
}

}  // namespace brevano::api
