// What the benchmarks that run the API need to set it up: a set-up step that
// must succeed, the application state with the program's limits, and a
// signed-in administrator.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "auth/password.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "storage/sessions.hpp"
#include "storage/users.hpp"

namespace brevano::bench {

// A set-up step that cannot fail if the run is to mean anything: on failure
// says which step and why, and ends the program rather than measure nothing.
template <class T>
T must(core::Result<T> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "benchmark set-up: %s: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

inline void must(core::Result<void> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "benchmark set-up: %s: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
}

// The state start-up would build over `pool`: the login limiter's 5 per 900
// seconds, the default heavy limit of 20 per 300 seconds, a zero key.
inline std::shared_ptr<api::AppState> app_state(std::shared_ptr<storage::Pool> pool) {
  auto state = std::make_shared<api::AppState>();
  state->pool = std::move(pool);
  state->store = std::make_shared<storage::SqliteStore>(*state->pool);
  state->login_limiter = std::make_shared<http::RateLimiter>(5, 900);
  state->heavy_limiter = std::make_shared<http::RateLimiter>(20, 300);
  state->secret_key = std::make_shared<const auth::SecretKey>();
  state->started_at = std::chrono::system_clock::now();
  return state;
}

// An administrator with a live session of a day; the session token.
inline std::string signed_in_admin(storage::Pool& pool, std::string_view name) {
  const auto user =
      must(storage::insert_user(pool, name,
                                must(auth::hash_password("bench-password"), "hash a password"),
                                std::nullopt, true),
           "add a user");
  auto token = core::new_uuid_hex();
  must(storage::insert_session(pool, storage::token_hash_hex(token), user,
                               std::chrono::system_clock::now() + std::chrono::hours(24)),
       "add a session");
  return token;
}

}  // namespace brevano::bench
