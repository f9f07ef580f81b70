// The endpoint group /api/v1/auth: login, logout, the current user and the
// mode. A session is a random token handed to the client once; the database
// keeps only its SHA-256 digest, with the user and an expiry taken from the
// setting `session_duration_hours` of the company `default`.
//
// Login spends one Argon2 verification whether the name matches no user, an
// inactive user or an active one, so its timing does not tell them apart.
// Its body may hold at most 16 KiB (every other body 2 MiB): anyone may
// send it, and it is refused 413 beyond that as any body over its limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "api/app_state.hpp"
#include "http/router.hpp"
#include "json/decode.hpp"

namespace brevano::api {

struct LoginBody {
  std::string username;
  std::string password;
};

// POST /api/v1/auth/login, POST /api/v1/auth/logout, GET /api/v1/auth/me,
// GET /api/v1/auth/mode.
http::Router auth_router(StateHandle state);

// The login limiter's key: the name trimmed of Unicode white space, then
// lower-cased by the Unicode default mapping.
std::string login_limiter_key(std::string_view username);

// The session lifetime in hours from the setting's text: a signed decimal
// integer (a leading "+" allowed); anything else counts as 24.
std::int64_t parse_session_hours(std::string_view text);

}  // namespace brevano::api

namespace brevano::json {

template <>
struct Record<api::LoginBody> {
  static constexpr std::string_view name = "LoginBody";
  static inline const auto fields = std::tuple{required("username", &api::LoginBody::username),
                                               required("password", &api::LoginBody::password)};
};

}  // namespace brevano::json
