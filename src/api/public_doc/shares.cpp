// Making and withdrawing a document's link, and resolving a token.
#include <charconv>
#include <optional>

#include "api/access.hpp"
#include "api/common.hpp"
#include "api/public_doc/public_doc.hpp"
#include "auth/password.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "invoicing/invoicing_service.hpp"
#include "storage/settings.hpp"
#include "storage/shares.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;

// Both a link that was already live and one just made are answered through here, so the client
// gets the same shape either way. The keys are written by hand in ascending order.
Response link_answer(const std::optional<std::string>& expires_at, std::string_view token) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("expires_at");
  optional_string(w, expires_at);
  w.key("token");
  w.string(token);
  w.end_object();
  return Response::json(std::move(out));
}

core::Result<Response> create_share_link(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const auto id = path_id(in);
  auto document = invoicing::require_document(state.store->invoices(), company, id);
  if (!document) return core::fail(document.error());
  // A document without a number cannot be shared. The check stands before the lock, so a refused
  // request does not wait for another one.
  if (!document->number) return core::fail(DomainError::validation("error.share.not_finalized"));

  // One reading of the clock goes to the look-up, the expiry and the insert, so the three agree on
  // the instant.
  const auto now = state.clock();
  // From the look-up to the insert: a second first request waits and then
  // finds the link this one made.
  const auto guard = state.share_locks->lock({company, id});
  auto live = storage::find_live_share(*state.pool, company, id, now);
  if (!live) return core::fail(live.error());
  // A live link is handed back as it stands: asking again neither extends its expiry nor changes
  // its token, and a changed `share_link_days` counts for later links alone.
  if (*live) return link_answer((*live)->expires_at, (*live)->token);

  const auto days = share_link_days(storage::get_setting(*state.pool, company, "share_link_days"));
  std::optional<std::string> expires_at;
  // Zero or a negative number of days leaves `expires_at` empty, which makes a link without an
  // expiry. So "0" means no expiry, while an unreadable text means 90 days.
  if (days >= 1) expires_at = core::rfc3339_utc_days_after(now, days);
  const auto token = auth::random_token();
  // The token is answered after the insert has succeeded, so a client never receives one that was
  // not stored.
  auto stored = storage::put_share(*state.pool, token, company, id, now, expires_at);
  if (!stored) return core::fail(stored.error());
  return link_answer(expires_at, token);
}

core::Result<Response> revoke_share_link(const AppState& state, const Input<CompanyQuery>& in) {
  auto removed = storage::delete_shares(*state.pool, company_of(in), path_id(in));
  if (!removed) return core::fail(removed.error());
  // Whether a link existed is not looked at: a delete that reports no error is answered "revoked".
  return status_answer("revoked");
}

}  // namespace

std::int64_t share_link_days(std::string_view setting) {
  constexpr std::int64_t kDefault = 90;
  std::string_view text = core::trim_ws(setting);
  const bool negative = text.starts_with('-');
  // At most one sign is taken off, so the loop below sees bare digits. " +30 " gives 30 and "-5"
  // gives -5, but "+-5", "+ 5" and "1.5" fall back to 90.
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefault;
  for (const char c : text) {
    if (c < '0' || c > '9') return kDefault;
  }
  // std::from_chars reads a leading "-" but not a "+", so the minus is put back and the plus left
  // out. Parsing with the sign, instead of negating afterwards, also lets the lowest 64-bit value
  // through.
  const std::string signed_text = (negative ? "-" : "") + std::string(text);
  std::int64_t days = 0;
  const auto [end, error] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), days);
  // Digits alone may still not fit: 9223372036854775808 is one above the 64-bit maximum and gives
  // 90, not the nearest value that fits.
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return kDefault;
  return days;
}

core::Result<std::pair<std::string, invoicing::Invoice>> resolve_share_token(
    const AppState& state, std::string_view token) {
  auto share = live_share_link(state, token);
  if (!share) return core::fail(share.error());
  if (!*share) return core::fail(DomainError::not_found("Share", std::string(token)));
  auto document = invoicing::require_document(state.store->invoices(), (*share)->company_id,
                                              (*share)->invoice_id);
  if (!document) return core::fail(document.error());
  // The company id is moved out only here, because the document look-up above still reads it.
  return std::pair{std::move((*share)->company_id), std::move(*document)};
}

http::Router share_link_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/invoices/:id/share", endpoint(state, create_share_link));
  router.del("/api/v1/invoices/:id/share", endpoint(state, revoke_share_link));
  return router;
}

}  // namespace brevano::api
