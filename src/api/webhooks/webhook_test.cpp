/*
 * Registers the POST route for the webhook ping and runs its steps in a fixed order: administrator
 * check, choice of company, ping. A failing check returns its error at once, so no ping is sent
 * for that request.
 */
#include "api/webhooks/webhook_test.hpp"

#include <string>
#include <utility>

#include "api/access.hpp"
#include "api/common.hpp"
#include "api/peers.hpp"
#include "connect/webhook.hpp"

namespace brevano::api {

namespace {

core::Result<http::Response> send_ping(const AppState& state, const Input<CompanyQuery>& in) {
  if (auto admin = require_admin(state, in.request.headers); !admin) {
    return core::fail(admin.error());
  }
  const auto company = company_of(in);
  auto delivered = connect::send_webhook_ping(*state.pool, *state.secret_key, company);
  // Tests for an error, not for the delivery outcome: false inside a successful result passes on.
  if (!delivered) return core::fail(delivered.error());
  return http::Response::json(*delivered ? R"({"delivered":true})" : R"({"delivered":false})");
}

}  // namespace

http::Router webhook_test_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/webhooks/test",
              endpoint(std::move(state), send_ping, {.peer = peers::kWebhooks}));
  return router;
}

}  // namespace brevano::api
