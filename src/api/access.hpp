// Access control of the API: the session check and the heavy-request limit
// (the router's two layers, in that order) with the two rules of that limit,
// which requests are heavy and whose budget each is counted against, the
// administrator check that administrators' endpoints run before their own
// work, and the check of a share token, the public routes' credential.
//
// A session is live when its row exists, expires after now, is verified and
// belongs to an existing, active user. Nothing is cached: every check reads
// the database, so a logout, an expiry or a deactivation takes effect with
// the next request. Nothing here logs.
//
// Thread-safe: the checks share only the read-only state and the pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "core/result.hpp"
#include "http/headers.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "storage/shares.hpp"

namespace brevano::api {

// The `x-session-id` header when present and text; otherwise nothing.
std::optional<std::string_view> session_token(const http::Headers& headers);

// The user of the live session named by the headers' token, or nothing (no
// token, an empty one, or no live session). A database failure is returned.
core::Result<std::optional<std::string>> current_session_user(const AppState& state,
                                                              const http::Headers& headers);

// As current_session_user, but the user the session check noted on the
// request when it did: one look-up per request.
core::Result<std::optional<std::string>> request_session_user(const AppState& state,
                                                              const http::Request& request);

// Paths that pass without a session: everything outside /api/v1, health,
// login, mode, the public documents and the integration API.
bool is_session_exempt(std::string_view path);

// Layer: 401 {"error_key":"error.unauthorized"} for a routed request that
// needs a live session and has none (a database failure counts as none);
// nothing to let it pass, with the session's user noted on the request and
// the request admitted (http::Request::admitted). Single-user mode lets
// everything pass, admitted. A request on a path that needs no session
// passes without a look-up and is not admitted here: of those with a body,
// the integration API's are admitted by their key check, and a login stays
// a stranger's.
std::optional<http::Response> require_session(const AppState& state, const http::Request& request);

// Whether a request is heavy, by its method and raw path: public document
// PDFs and payment links, exports, CSV files, and POSTs of bulk actions,
// bank import, VAT checks and Peppol sending. The one rule of what the
// limit counts: routes carry no flag of their own.
bool is_heavy_request(std::string_view method, std::string_view path);

// The share token of a public document path as its routes read it,
// percent-decoded; nothing for any other path or an empty token.
std::optional<std::string> public_share_token(std::string_view path);

// The document a share token names while its link is live, or nothing
// (never made, withdrawn or expired): one read by the table's key. The
// public routes' handlers, their lanes and the heavy limit all ask it.
core::Result<std::optional<storage::SharedDocument>> live_share_link(const AppState& state,
                                                                     std::string_view token);

// The key a heavy request is counted under: "s:" + the session header when
// `session_live` (only a live session earns its own budget; otherwise any
// caller could mint fresh budgets with made-up headers), else "t:" + the
// share token of a public document path (public_share_token), else "kiosk".
std::string limiter_key(const http::Headers& headers, std::string_view path, bool session_live);

// Layer: counts the requests that is_heavy_request names, per caller
// (limiter_key), on the state's heavy limiter, and answers 429
// {"error_key":"error.rate_limited"} over the limit; other requests pass
// uncounted. A caller is counted under its session header only when that
// header names a live session, and under a share token only when that
// token names a live link: made-up headers and tokens mint no budgets and
// leave nothing in the limiter. A public request with any other token is
// not counted at all (not under "kiosk" either): its route answers 404.
std::optional<http::Response> limit_heavy_requests(const AppState& state,
                                                   const http::Request& request);

// The administrator check: the calling administrator's user id, or nothing
// in single-user mode. AuthFailed "unauthorized" without a live session,
// AccessDenied "error.forbidden" for a user outside the group Admin (or when
// that look-up fails), Storage when the session look-up fails.
core::Result<std::optional<std::string>> require_admin(const AppState& state,
                                                       const http::Headers& headers);

}  // namespace brevano::api
