/*
 * Answers POST /api/v1/webhooks/test by sending a webhook ping inside the request. The handler
 * first requires an administrator, then takes the company from the query and reports the outcome
 * as JSON. Its route is marked blocking because the handler waits for the ping to finish.
 */
#include "api/webhook_test.hpp"

#include <string>
#include <utility>

#include "api/access.hpp"
#include "api/common.hpp"
#include "connect/webhook.hpp"
#include "http/decoders.hpp"

namespace brevano::api {

namespace {

core::Result<http::Response> send_ping(const AppState& state, const http::Request& request) {
  if (auto admin = require_admin(state, request.headers); !admin) {
    return core::fail(admin.error());
  }
  const auto company = company_or_default(request.query_as<CompanyQuery>().company_id);
  auto delivered = connect::send_webhook_ping(*state.pool, *state.secret_key, company);
  if (!delivered) return core::fail(delivered.error());
  // An undelivered ping still gives a normal response with false; an error result is returned
  // above instead.
  return http::Response::json(*delivered ? R"({"delivered":true})" : R"({"delivered":false})");
}

}  // namespace

http::Router webhook_test_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/webhooks/test",
              http::Endpoint{.handler = with_state(std::move(state), send_ping),
                             .query = http::query_record<CompanyQuery>(),
                             .blocking = true});
  return router;
}

}  // namespace brevano::api
