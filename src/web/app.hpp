// The application the server serves: the shared state built once from the
// prepared database and the key, and the API router bound to it.
#pragma once

#include <memory>

#include "api/app_state.hpp"
#include "auth/secret.hpp"
#include "http/router.hpp"
#include "storage/db.hpp"
#include "web/config.hpp"

namespace brevano::web {

struct Application {
  api::StateHandle state;
  http::Router router;
};

// The in-memory half of the start: start time, the login limiter (5 per 900 s),
// the heavy-request limiter (BREVANO_HEAVY_MAX per BREVANO_HEAVY_WINDOW
// seconds), the state, and the API router over it.
Application build_application(const Environment& env, std::shared_ptr<storage::Pool> pool,
                              const auth::SecretKey& key, bool single_user);

}  // namespace brevano::web
