/*
 * Answers two setup questions about the ledger: detect reads a manifest and needs neither company
 * nor database, while test loads the company's access settings and then calls the service with
 * them. Only test can return an error, and only its route is bound to the ledger peer.
 */
#include "api/ledger/ledger.hpp"

#include <string>
#include <utility>

#include "api/common.hpp"
#include "api/peers.hpp"
#include "connect/ledger_client.hpp"
#include "connect/manifest.hpp"
#include "json/writer.hpp"

namespace brevano::api {

namespace {

core::Result<http::Response> detect(const AppState&, const Input<NoQuery>&) {
  const auto manifest = connect::find_manifest("kastrel");
  if (!manifest) return http::Response::json(R"({"found":false})");
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("base_url");
  w.string(manifest->base_url);
  w.key("found");
  w.boolean(true);
  w.key("version");
  w.string(manifest->app_version);
  w.end_object();
  return http::Response::json(std::move(out));
}

core::Result<http::Response> test(const AppState& state, const Input<CompanyQuery>& in) {
  // The access settings are what the connection test runs on, so when they cannot be loaded the
  // service is not called at all.
  auto access = connect::ledger_access(*state.pool, *state.secret_key, company_of(in));
  if (!access) return core::fail(access.error());
  if (auto reached = connect::test_ledger_connection(*access); !reached) {
    return core::fail(reached.error());
  }
  return http::Response::json(R"({"ok":true})");
}

}  // namespace

http::Router ledger_router(StateHandle state) {
  http::Router router;
  router.get("/api/v1/ledger/detect", endpoint(state, detect));
  router.get("/api/v1/ledger/test", endpoint(state, test, {.peer = peers::kLedger}));
  return router;
}

}  // namespace brevano::api
