// RateLimiter: a sliding-window counter per key. A key may have at most
// `max` counted requests whose age (on the monotonic clock) is below the
// window; a refused request is not counted, so hammering does not delay
// recovery.
//
// Memory stays bounded whatever callers send: a key is stored as the SHA-256
// of its bytes (32 bytes, however long the user name), and keys whose
// instants have all aged out are swept, by any check or reset that comes
// when a window has passed since the last sweep, or that meets more than
// 4096 keys. A key with a live instant is never dropped.
//
// Thread-safe: one mutex over the whole map, held for one check or reset,
// never across a wait. Used for login attempts and heavy requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/hash.hpp"
#include "http/headers.hpp"
#include "http/router.hpp"

namespace brevano::http {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // `clock` gives "now" (tests drive time with their own).
  RateLimiter(std::uint64_t max, std::uint64_t window_seconds,
              std::function<Clock::time_point()> clock = &Clock::now);

  // True when allowed (and then counted), false when refused.
  bool check(std::string_view key) { return check_at(key, clock_()); }
  // check() at a given instant of the monotonic clock.
  bool check_at(std::string_view key, Clock::time_point now);
  // Forgets every counted request of the key.
  void reset(std::string_view key);

  std::size_t key_count() const;
  // What the stored keys take: 32 bytes each.
  std::size_t key_bytes() const;

 private:
  struct DigestHash {
    std::size_t operator()(const core::Sha256& digest) const {
      std::size_t head;
      std::memcpy(&head, digest.data(), sizeof head);
      return head;
    }
  };
  void sweep_if_due(Clock::time_point now);

  const std::uint64_t max_;
  const Clock::duration window_;
  const std::function<Clock::time_point()> clock_;
  mutable std::mutex mutex_;
  std::unordered_map<core::Sha256, std::deque<Clock::time_point>, DigestHash> hits_;
  std::optional<Clock::time_point> last_sweep_;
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
