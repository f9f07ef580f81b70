/*
 * Starts from the payments router and merges the derive and webhook test routers into it, all
 * three built on the same state.
 */
#include "api/invoice_payments_routes.hpp"

#include "api/invoice_derive.hpp"
#include "api/invoice_payments.hpp"
#include "api/webhook_test.hpp"

namespace brevano::api {

http::Router invoice_money_routes(StateHandle state) {
  http::Router router = invoice_payments_router(state);
  router.merge(invoice_derive_router(state));
  router.merge(webhook_test_router(state));
  return router;
}

}  // namespace brevano::api
