#include "api/access.hpp"

#include <chrono>

#include "core/text.hpp"
#include "http/error_response.hpp"
#include "http/rate_limiter.hpp"
#include "storage/sessions.hpp"
#include "storage/users.hpp"

namespace brevano::api {

namespace {

// The public documents' paths, whose share token names their caller.
constexpr std::string_view kPublicDoc = "/api/v1/public/doc/";

std::string_view path_of(const http::Request& request) {
  return request.path.empty() ? std::string_view("/") : std::string_view(request.path);
}

core::Result<std::optional<std::string>> live_session_user(const AppState& state,
                                                           std::string_view token) {
  return storage::session_user(*state.pool, storage::token_hash_hex(token),
                               std::chrono::system_clock::now());
}

}  // namespace

std::optional<std::string_view> session_token(const http::Headers& headers) {
  return headers.text("x-session-id");
}

core::Result<std::optional<std::string>> current_session_user(const AppState& state,
                                                              const http::Headers& headers) {
  const auto token = session_token(headers);
  if (!token || token->empty()) return std::optional<std::string>();
  return live_session_user(state, *token);
}

core::Result<std::optional<std::string>> request_session_user(const AppState& state,
                                                              const http::Request& request) {
  if (request.session_user) return request.session_user;
  return current_session_user(state, request.headers);
}

bool is_session_exempt(std::string_view path) {
  if (!path.starts_with("/api/v1")) return true;
  return path == "/api/v1/health" || path == "/api/v1/auth/login" || path == "/api/v1/auth/mode" ||
         path.starts_with("/api/v1/integration/") || path.starts_with("/api/v1/public/");
}

std::optional<http::Response> require_session(const AppState& state, const http::Request& request) {
  if (state.single_user) {
    request.admitted = true;
    return std::nullopt;
  }
  if (is_session_exempt(path_of(request))) return std::nullopt;
  auto user = current_session_user(state, request.headers);
  if (user && *user) {
    request.session_user = std::move(*user);
    request.admitted = true;
    return std::nullopt;
  }
  return http::error_key_response(401, "error.unauthorized");
}

bool is_heavy_request(std::string_view method, std::string_view path) {
  // A share link's PDF and its payment link: anyone holding the link may ask,
  // and each asks costly work of us or of the company's payment provider.
  if (path.starts_with(kPublicDoc) && (path.ends_with("/pdf") || path.ends_with("/pay"))) {
    return true;
  }
  if (path.starts_with("/api/v1/export/") || path.ends_with(".csv")) return true;
  if (method != "POST") return false;
  return path.starts_with("/api/v1/bulk/") || path == "/api/v1/bankimport" ||
         path.ends_with("/check-vat") || path.ends_with("/send-peppol") ||
         path.ends_with("/peppol");
}

std::optional<std::string> public_share_token(std::string_view path) {
  if (!path.starts_with(kPublicDoc)) return std::nullopt;
  auto token = path.substr(kPublicDoc.size());
  token = token.substr(0, token.find('/'));
  if (token.empty()) return std::nullopt;
  // The router hands the segment on raw and the handler reads it decoded:
  // `%37` and `7` name one link, and so one budget.
  return core::percent_decode(token);
}

core::Result<std::optional<storage::SharedDocument>> live_share_link(const AppState& state,
                                                                     std::string_view token) {
  return storage::find_share_by_token(*state.pool, token, state.clock());
}

std::string limiter_key(const http::Headers& headers, std::string_view path, bool session_live) {
  if (session_live) {
    if (auto session = session_token(headers); session && !session->empty()) {
      return "s:" + std::string(*session);
    }
  }
  if (auto token = public_share_token(path)) return "t:" + std::move(*token);
  return "kiosk";
}

std::optional<http::Response> limit_heavy_requests(const AppState& state,
                                                   const http::Request& request) {
  const auto path = path_of(request);
  if (!is_heavy_request(request.method, path)) return std::nullopt;
  // Only heavy requests pay for this look-up; after the session check it is
  // live already unless the path is exempt or single-user mode is on.
  const auto user = current_session_user(state, request.headers);
  const bool live = user && *user;
  if (!live) {
    if (const auto token = public_share_token(path)) {
      // Only a live link has a budget. Any other token would add a key per
      // request for two windows (a flood of made-up ones, gigabytes) and
      // buys nothing: its route answers 404 before any work. So it is not
      // counted, under "t:" nor under "kiosk". A look-up that fails counts
      // the token, so that a failing store never lifts a link's budget.
      const auto link = live_share_link(state, *token);
      if (link && !*link) return std::nullopt;
    }
  }
  if (state.heavy_limiter->check(limiter_key(request.headers, path, live))) {
    return std::nullopt;
  }
  return http::error_key_response(429, "error.rate_limited");
}

core::Result<std::optional<std::string>> require_admin(const AppState& state,
                                                       const http::Headers& headers) {
  if (state.single_user) return std::optional<std::string>();
  // An absent token is looked up as the empty one: it names no session.
  auto user = live_session_user(state, session_token(headers).value_or(""));
  if (!user) return core::fail(user.error());
  if (!*user) return core::fail(core::DomainError::auth_failed("unauthorized"));
  const auto admin = storage::is_admin(*state.pool, **user);
  if (!admin || !*admin) return core::fail(core::DomainError::access_denied("error.forbidden"));
  return std::move(*user);
}

}  // namespace brevano::api
