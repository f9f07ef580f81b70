// RateLimiter: a sliding-window counter per key. A key may have at most
// `max` counted requests whose age (on the monotonic clock) is below the
// window; a refused request is not counted, so hammering does not delay
// recovery.
//
// A check costs the same however many keys are held: idle keys (whose
// newest instant is a window old) are swept by the first check or reset
// that comes a window after the last sweep, or that finds more than 4096
// keys and twice as many as the last sweep left. Each sweep is paid for by
// the checks since the one before, so no check walks the map again and
// again while a flood of fresh keys holds it large. A key with a live
// instant is never dropped, so a flood of made-up keys cannot reset anyone's
// count.
//
// Memory stays bounded whatever callers send: a key is stored as the SHA-256
// of its bytes (32 bytes, however long the user name) with its instants in
// a ring that grows only as far as the key uses it (one instant inline).
// Every key held was checked within the last two windows, so the map holds
// at most the checks of two windows: about 100 bytes each.
//
// It knows nothing of requests: the caller names the key (the API counts
// login attempts per user name and heavy requests per caller, api/access.hpp).
//
// Thread-safe: one mutex over the whole map, held for one check or reset,
// never across a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/hash.hpp"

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
  // Noexcept, so that the map does not store the hash beside each key.
  struct DigestHash {
    std::size_t operator()(const core::Sha256& digest) const noexcept {
      std::size_t head;
      std::memcpy(&head, digest.data(), sizeof head);
      return head;
    }
  };

  // One key's counted instants, oldest first: a ring of at most `max`. Most
  // keys hold one (a share link opened once, a single login attempt), kept
  // inline; beyond that a block that doubles as needed up to `max` (a
  // std::deque would take 600 bytes for every key, however few instants).
  class Instants {
   public:
    std::size_t size() const { return size_; }
    Clock::time_point front() const { return slots()[head_]; }
    Clock::time_point back() const { return slots()[(head_ + size_ - 1) % capacity_]; }
    void pop_front();
    // Adds `now` when fewer than `max` are held; whether it did.
    bool push_back(Clock::time_point now, std::uint64_t max);

   private:
    const Clock::time_point* slots() const { return block_ ? block_.get() : &inline_; }
    Clock::time_point* slots() { return block_ ? block_.get() : &inline_; }

    Clock::time_point inline_{};
    std::unique_ptr<Clock::time_point[]> block_;
    std::uint32_t capacity_ = 1;
    std::uint32_t head_ = 0;
    std::uint32_t size_ = 0;
  };

  void sweep_if_due(Clock::time_point now);

  const std::uint64_t max_;
  const Clock::duration window_;
  const std::function<Clock::time_point()> clock_;
  mutable std::mutex mutex_;
  std::unordered_map<core::Sha256, Instants, DigestHash> hits_;
  std::optional<Clock::time_point> last_sweep_;
  // The size above which the map is swept before a window has passed.
  std::size_t sweep_above_;
};

}  // namespace brevano::http
