#include "http/rate_limiter.hpp"

#include "http/error_response.hpp"

namespace brevano::http {

namespace {

constexpr std::size_t kSweepAbove = 4096;

// An instant's age, never below zero (another thread may have read the clock
// later and counted first).
RateLimiter::Clock::duration age(RateLimiter::Clock::time_point now,
                                 RateLimiter::Clock::time_point then) {
  return now > then ? now - then : RateLimiter::Clock::duration::zero();
}

}  // namespace

RateLimiter::RateLimiter(std::uint64_t max, std::uint64_t window_seconds,
                         std::function<Clock::time_point()> clock)
    : max_(max), window_(std::chrono::seconds(window_seconds)), clock_(std::move(clock)) {}

void RateLimiter::sweep_if_due(Clock::time_point now) {
  if (!last_sweep_) last_sweep_ = now;
  if (hits_.size() <= kSweepAbove && age(now, *last_sweep_) < window_) return;
  last_sweep_ = now;
  for (auto it = hits_.begin(); it != hits_.end();) {
    auto& instants = it->second;
    while (!instants.empty() && age(now, instants.front()) >= window_) instants.pop_front();
    it = instants.empty() ? hits_.erase(it) : std::next(it);
  }
}

bool RateLimiter::check_at(std::string_view key, Clock::time_point now) {
  const auto digest = core::sha256(key);
  std::lock_guard lock(mutex_);
  sweep_if_due(now);
  auto& instants = hits_[digest];
  while (!instants.empty() && age(now, instants.front()) >= window_) instants.pop_front();
  if (instants.size() < max_) {
    instants.push_back(now);
    return true;
  }
  return false;
}

void RateLimiter::reset(std::string_view key) {
  const auto digest = core::sha256(key);
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  hits_.erase(digest);
  sweep_if_due(now);
}

std::size_t RateLimiter::key_count() const {
  std::lock_guard lock(mutex_);
  return hits_.size();
}

std::size_t RateLimiter::key_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const auto& [digest, instants] : hits_) bytes += digest.size();
  return bytes;
}

bool is_heavy_request(std::string_view method, std::string_view path) {
  if (path.starts_with("/api/v1/public/doc/") && path.ends_with("/pdf")) return true;
  if (path.starts_with("/api/v1/export/") || path.ends_with(".csv")) return true;
  if (method != "POST") return false;
  return path.starts_with("/api/v1/bulk/") || path == "/api/v1/bankimport" ||
         path.ends_with("/check-vat") || path.ends_with("/send-peppol") ||
         path.ends_with("/peppol");
}

std::string limiter_key(const Headers& headers, std::string_view path, bool session_live) {
  if (session_live) {
    if (auto session = headers.text("x-session-id"); session && !session->empty()) {
      return "s:" + std::string(*session);
    }
  }
  constexpr std::string_view kPublicDoc = "/api/v1/public/doc/";
  if (path.starts_with(kPublicDoc)) {
    auto token = path.substr(kPublicDoc.size());
    token = token.substr(0, token.find('/'));
    if (!token.empty()) return "t:" + std::string(token);
  }
  return "kiosk";
}

Layer heavy_limit_layer(std::shared_ptr<RateLimiter> limiter,
                        std::function<bool(const Request&)> session_live) {
  return [limiter = std::move(limiter), session_live = std::move(session_live)](
             const Request& request) -> std::optional<Response> {
    if (!request.heavy && !is_heavy_request(request.method, request.path)) return std::nullopt;
    const bool live = session_live && session_live(request);
    if (limiter->check(limiter_key(request.headers, request.path, live))) return std::nullopt;
    return error_key_response(429, "error.rate_limited");
  };
}

}  // namespace brevano::http
