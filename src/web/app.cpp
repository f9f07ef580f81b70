#include "web/app.hpp"

#include <chrono>

#include "api/router.hpp"
#include "connect/webhook_delivery.hpp"
#include "http/rate_limiter.hpp"

namespace brevano::web {

Application build_application(const Environment& env, std::shared_ptr<storage::Pool> pool,
                              const auth::SecretKey& key, bool single_user) {
  // The start time, taken once the key is loaded and before the limiters.
  const auto started_at = std::chrono::system_clock::now();
  // Login attempts: 5 per 900 seconds.
  auto login_limiter = std::make_shared<http::RateLimiter>(5, 900);
  // Heavy requests: the limit and window from the environment by the number
  // rule, else their defaults.
  const std::uint64_t heavy_max = env_u64(env, "BREVANO_HEAVY_MAX", kDefaultHeavyMax);
  const std::uint64_t heavy_window = env_u64(env, "BREVANO_HEAVY_WINDOW", kDefaultHeavyWindow);
  auto heavy_limiter = std::make_shared<http::RateLimiter>(heavy_max, heavy_window);
  // The state, shared and never changed again, with the one store over
  // the pool.
  auto store = std::make_shared<storage::SqliteStore>(*pool);
  auto state = std::make_shared<const api::AppState>(api::AppState{
      .pool = std::move(pool),
      .store = std::move(store),
      .login_limiter = std::move(login_limiter),
      .heavy_limiter = std::move(heavy_limiter),
      .secret_key = std::make_shared<const auth::SecretKey>(key),
      .webhook_sender = std::make_shared<connect::WebhookSender>(),
      .started_at = started_at,
      .single_user = single_user,
  });
  // The API router with its layers and the state bound into it.
  return Application{.state = state, .router = api::api_router(state)};
}

}  // namespace brevano::web
