#include "api/accounts/auth.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

#include "api/access.hpp"
#include "api/common.hpp"
#include "auth/password.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "json/writer.hpp"
#include "storage/sessions.hpp"
#include "storage/settings.hpp"
#include "storage/users.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;

// Spent on logins whose name matches no usable user, so that they cost one
// verification like any other. Made once per process (its salt is random);
// the empty text should hashing ever fail.
const std::string& dummy_login_hash() {
  static const std::string hash = auth::hash_password("brevano-dummy-pw").value_or("");
  return hash;
}

// A login's body is a name and a password, well under 1 KiB, and anyone
// may send one: it may hold no more than this, refused beyond it as any body
// over its limit is.
constexpr std::size_t kLoginBodyLimit = 16 * 1024;

// Bounds a lifetime so that the expiry stays within the clock's range and
// its four-digit-year text form: a century either way.
constexpr std::int64_t kMaxSessionHours = 24 * 366 * 100;

core::Result<Response> login(const AppState& state, const Input<NoQuery, LoginBody>& in) {
  const auto& body = in.body;
  const auto name = core::trim_ws(body.username);
  const auto key = core::unicode_lower(name);
  if (!state.login_limiter->check(key)) return core::fail(DomainError::rate_limited("login"));

  auto user = storage::find_login_user(*state.pool, name);
  if (!user) return core::fail(user.error());
  if (!*user || !(*user)->active) {
    // Inactive users also pay for a verification: the answer's timing must
    // not tell them from unknown names or wrong passwords.
    (void)auth::verify_password(body.password, dummy_login_hash());
    return core::fail(DomainError::auth_failed("login"));
  }
  const auto matched = auth::verify_password(body.password, (*user)->password_hash);
  if (!matched || !*matched) return core::fail(DomainError::auth_failed("login"));
  state.login_limiter->reset(key);

  const auto hours = std::clamp(
      parse_session_hours(storage::get_setting(*state.pool, "default", "session_duration_hours")),
      -kMaxSessionHours, kMaxSessionHours);
  const auto token = core::new_uuid_hex();
  const auto expires_at = std::chrono::system_clock::now() + std::chrono::hours(hours);
  auto stored =
      storage::insert_session(*state.pool, storage::token_hash_hex(token), (*user)->id, expires_at);
  if (!stored) return core::fail(stored.error());
  const auto admin = storage::is_admin(*state.pool, (*user)->id);

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("is_admin");
  w.boolean(admin && *admin);
  w.key("session_id");
  w.string(token);
  w.key("username");
  w.string(body.username);
  w.end_object();
  return Response::json(std::move(out));
}

core::Result<Response> logout(const AppState& state, const Input<>& in) {
  if (const auto token = session_token(in.request.headers)) {
    // Nothing to report: an unknown token or a failed delete still ends here.
    (void)storage::delete_session(*state.pool, storage::token_hash_hex(*token));
  }
  return status_answer("logged_out");
}

Response me_answer(bool is_admin, bool single_user, std::string_view username) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("is_admin");
  w.boolean(is_admin);
  w.key("single_user");
  w.boolean(single_user);
  w.key("username");
  w.string(username);
  w.end_object();
  return Response::json(std::move(out));
}

core::Result<Response> me(const AppState& state, const Input<>& in) {
  if (state.single_user) return me_answer(true, true, "kiosk");
  auto user = request_session_user(state, in.request);
  if (!user) return core::fail(user.error());
  if (!*user) return core::fail(DomainError::auth_failed("unauthorized"));
  // Both on one connection and one snapshot: one turn through the pool and
  // one read lock instead of two.
  auto reading = state.pool->read();
  if (!reading) return core::fail(reading.error());
  auto name = storage::username_of(*reading, **user);
  if (!name) return core::fail(name.error());
  const auto admin = storage::is_admin(*reading, **user);
  return me_answer(admin && *admin, false, name->value_or(""));
}

core::Result<Response> auth_mode(const AppState& state, const Input<>&) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("single_user");
  w.boolean(state.single_user);
  w.end_object();
  return Response::json(std::move(out));
}

}  // namespace

std::string login_limiter_key(std::string_view username) {
  return core::unicode_lower(core::trim_ws(username));
}

std::int64_t parse_session_hours(std::string_view text) {
  constexpr std::int64_t kDefault = 24;
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return kDefault;
  }
  if (text.empty() || text == "-") return kDefault;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return kDefault;
  return value;
}

http::Router auth_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/auth/login", endpoint(state, login, {.body_limit = kLoginBodyLimit}));
  router.post("/api/v1/auth/logout", endpoint(state, logout));
  router.get("/api/v1/auth/me", endpoint(state, me));
  router.get("/api/v1/auth/mode", endpoint(state, auth_mode));
  return router;
}

}  // namespace brevano::api
