#include "http/rate_limiter.hpp"

#include <algorithm>
#include <cstdint>

namespace brevano::http {

namespace {

// Below this many keys the map is swept only once a window has passed.
constexpr std::size_t kSweepAbove = 4096;

// An instant's age, never below zero (another thread may have read the clock
// later and counted first).
RateLimiter::Clock::duration age(RateLimiter::Clock::time_point now,
                                 RateLimiter::Clock::time_point then) {
  return now > then ? now - then : RateLimiter::Clock::duration::zero();
}

}  // namespace

void RateLimiter::Instants::pop_front() {
  head_ = (head_ + 1) % capacity_;
  --size_;
}

bool RateLimiter::Instants::push_back(Clock::time_point now, std::uint64_t max) {
  if (size_ >= max) return false;
  if (size_ == capacity_) {
    // A ring of 2^32 - 1 instants (32 GiB) is the most one key may hold.
    constexpr std::uint64_t kMostSlots = UINT32_MAX;
    if (capacity_ == kMostSlots) return false;
    const auto grown =
        static_cast<std::uint32_t>(std::min({max, std::uint64_t{capacity_} * 2, kMostSlots}));
    auto block = std::make_unique<Clock::time_point[]>(grown);
    for (std::uint32_t i = 0; i < size_; ++i) block[i] = slots()[(head_ + i) % capacity_];
    block_ = std::move(block);
    capacity_ = grown;
    head_ = 0;
  }
  slots()[(head_ + size_) % capacity_] = now;
  ++size_;
  return true;
}

RateLimiter::RateLimiter(std::uint64_t max, std::uint64_t window_seconds,
                         std::function<Clock::time_point()> clock)
    : max_(max),
      window_(std::chrono::seconds(window_seconds)),
      clock_(std::move(clock)),
      sweep_above_(kSweepAbove) {}

void RateLimiter::sweep_if_due(Clock::time_point now) {
  if (!last_sweep_) last_sweep_ = now;
  if (hits_.size() <= sweep_above_ && age(now, *last_sweep_) < window_) return;
  last_sweep_ = now;
  // A key whose newest instant has aged out is idle; any other keeps all it
  // holds (its aged instants go at its own next check).
  std::erase_if(hits_, [&](const auto& entry) {
    return entry.second.size() == 0 || age(now, entry.second.back()) >= window_;
  });
  // The next sweep before a window has passed waits until the map has
  // doubled: the checks that doubled it pay for walking it.
  sweep_above_ = std::max(kSweepAbove, 2 * hits_.size());
}

bool RateLimiter::check_at(std::string_view key, Clock::time_point now) {
  const auto digest = core::sha256(key);
  std::lock_guard lock(mutex_);
  sweep_if_due(now);
  auto& instants = hits_[digest];
  while (instants.size() > 0 && age(now, instants.front()) >= window_) instants.pop_front();
  return instants.push_back(now, max_);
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

}  // namespace brevano::http
