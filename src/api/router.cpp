/*
 * Builds the one router that serves the API. The groups are merged first, each with its own copy
 * of the state handle, and then two layers are wrapped around the result: the heavy-request limit
 * inside and the session check outside. A request therefore meets the session check, then the
 * limit, then its handler.
 */
#include "api/router.hpp"

#include "api/access.hpp"
#include "api/accounts/api_keys.hpp"
#include "api/accounts/auth.hpp"
#include "api/accounts/companies.hpp"
#include "api/accounts/users.hpp"
#include "api/branding/branding.hpp"
#include "api/catalog/catalog.hpp"
#include "api/charges/charges.hpp"
#include "api/connectors/routes.hpp"
#include "api/dashboard/dashboard.hpp"
#include "api/dunning/dunning.hpp"
#include "api/exports/exports.hpp"
#include "api/health.hpp"
#include "api/integration/router.hpp"
#include "api/invoices/derive.hpp"
#include "api/invoices/email.hpp"
#include "api/invoices/invoices.hpp"
#include "api/invoices/payments.hpp"
#include "api/ledger/booking.hpp"
#include "api/ledger/ledger.hpp"
#include "api/output/downloads.hpp"
#include "api/output/peppol.hpp"
#include "api/output/vexa_source.hpp"
#include "api/payments/bank_import.hpp"
#include "api/payments/payment_link.hpp"
#include "api/payments/sepa.hpp"
#include "api/privacy/privacy.hpp"
#include "api/public_doc/public_doc.hpp"
#include "api/recurring/recurring.hpp"
#include "api/relations/relations.hpp"
#include "api/relations/vat_check.hpp"
#include "api/reports/reports.hpp"
#include "api/webhooks/webhook_test.hpp"
#include "http/endpoint.hpp"

namespace brevano::api {

// The handle is copied and never moved from, because the two layers at the end still need it.
// Handlers and layers keep their copies, so the state lives at least as long as the router. A new
// group belongs among the merges, ahead of the wraps.
http::Router api_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/health", http::endpoint(health_handler(state)));
  router.get("/api/v1/companies", list_companies_endpoint(state));
  router.merge(company_creation_router(state));
  router.merge(users_router(state));
  router.merge(auth_router(state));
  router.merge(api_keys_router(state));
  router.merge(invoices_router(state));
  router.merge(invoice_payments_router(state));
  router.merge(invoice_derive_router(state));
  router.merge(webhook_test_router(state));
  router.merge(invoice_email_router(state));
  router.merge(vexa_source_router(state));
  router.merge(dunning_router(state));
  router.merge(downloads_router(state));
  router.merge(peppol_router(state));
  router.merge(ledger_router(state));
  router.merge(ledger_booking_router(state));
  router.merge(reports_router(state));
  router.merge(exports_router(state));
  router.merge(dashboard_router(state));
  router.merge(relations_router(state));
  router.merge(vat_check_router(state));
  router.merge(catalog_router(state));
  router.merge(charges_router(state));
  router.merge(privacy_router(state));
  router.merge(recurring_router(state));
  router.merge(bankimport_router(state));
  router.merge(payment_link_router(state));
  router.merge(sepa_router(state));
  router.merge(integration_router(state));
  router.merge(branding_router(state));
  router.merge(public_doc_router(state));
  router.merge(connectors_router(state));

  // The last wrapped runs first: the session check, then the heavy limit.
  router.wrap(
      [state](const http::Request& request) { return limit_heavy_requests(*state, request); });
  // Being outermost, it turns a request away before the heavy limit is consulted. No path is
  // exempted at this point: health passes through it like the rest, so a route that must work
  // without a session has to be let through inside require_session.
  router.wrap([state](const http::Request& request) { return require_session(*state, request); });
  return router;
}

}  // namespace brevano::api
