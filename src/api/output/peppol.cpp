#include "api/output/peppol.hpp"

#include <string>
#include <utility>

#include "api/common.hpp"
#include "api/peers.hpp"
#include "documents/peppol.hpp"
#include "json/writer.hpp"

namespace brevano::api {

namespace {

core::Result<http::Response> send(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const auto id = in.param("id");
  // Its own lock, not the document's: the send waits up to 20 seconds on the
  // access point, and finalising or paying the invoice need not wait for it
  // (a number once given never changes, which is all the send reads).
  const auto guard = state.peppol_locks->lock({company, id});
  auto sent = documents::send_peppol(*state.pool, *state.secret_key, company, id);
  if (!sent) return core::fail(sent.error());

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("message_id");
  w.string(sent->message_id);
  if (sent->recipient) {
    w.key("recipient");
    w.string(*sent->recipient);
  }
  w.key("status");
  w.string(sent->already_sent ? "already_sent" : "sent");
  w.end_object();
  return http::Response::json(std::move(out));
}

}  // namespace

http::Router peppol_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/invoices/:id/peppol",
              endpoint(std::move(state), send, {.peer = peers::kPeppol}));
  return router;
}

}  // namespace brevano::api
