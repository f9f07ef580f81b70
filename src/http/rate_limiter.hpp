// RateLimiter: a sliding-window counter per key. A key may have at most
// `max` counted requests whose age (on the monotonic clock) is below the
// window; a refused request is not counted, so hammering does not delay
// recovery. Idle keys stay until a check meets more than 4096 keys, which
// then sweeps every key whose instants have all aged out.
//
// Thread-safe: one mutex over the whole map, held for one check or reset,
// never across a wait. Used for login attempts and heavy requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/headers.hpp"
#include "http/router.hpp"

namespace brevano::http {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(std::uint64_t max, std::uint64_t window_seconds);

  // True when allowed (and then counted), false when refused.
  bool check(std::string_view key) { return check_at(key, Clock::now()); }
  // check() at a given instant of the monotonic clock (tests drive time).
  bool check_at(std::string_view key, Clock::time_point now);
  // Forgets every counted request of the key.
  void reset(std::string_view key);

  std::size_t key_count() const;

 private:
  void sweep(Clock::time_point now);

  const std::uint64_t max_;
  const Clock::duration window_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> hits_;
};

// Whether a request is heavy, by its method and raw path: public document
// PDFs, exports, CSV files, and POSTs of bulk actions, bank import, VAT
// checks and Peppol sending.
bool is_heavy_request(std::string_view method, std::string_view path);

// The key a heavy request is counted under: "s:" + the session header when
// `session_live` (only a live session earns its own budget; otherwise any
// caller could mint fresh budgets with made-up headers), else "t:" + the
// share token of a public document path, else "kiosk".
std::string limiter_key(const Headers& headers, std::string_view path, bool session_live);

// The heavy-request layer: a request that is heavy (by is_heavy_request, or
// flagged heavy on its route) is counted under limiter_key and refused with
// 429 {"error_key":"error.rate_limited"} when over the limit; other requests
// pass uncounted. `session_live` tells whether the request's session header
// names a live session (the API's look-up).
Layer heavy_limit_layer(std::shared_ptr<RateLimiter> limiter,
                        std::function<bool(const Request&)> session_live);

}  // namespace brevano::http
