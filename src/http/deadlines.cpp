/*
 * Ends connections that are too slow by shutting down their sockets. Each Slot links itself into
 * its owner's list for as long as it lives, and its atomics tell how the connection is doing.
 * sweep() ends those past their due time or under the rate floor, while shed() ends those furthest
 * behind, up to a count. Both walk the list under the mutex and act through shut_down(), which
 * works only on a state unchanged since it was judged.
 */
#include "http/deadlines.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace brevano::http {

Deadlines::Deadlines(std::chrono::milliseconds tick, RateFloor floor)
    : tick_(std::max(tick, std::chrono::milliseconds(1))), floor_(floor) {}

std::int64_t Deadlines::elapsed_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

// The list holds the slot's own address, so a slot must stay where it is and the owner must
// outlive it.
Deadlines::Slot::Slot(Deadlines& owner, int descriptor) : owner_(owner), descriptor_(descriptor) {
  std::lock_guard lock(owner_.mutex_);
  next_ = owner_.first_;
  if (next_) next_->prev_ = this;
  owner_.first_ = this;
}

// Waits for a running sweep() or shed(), so neither can be left holding a pointer to a destroyed
// slot. The descriptor has to stay open until then.
Deadlines::Slot::~Slot() {
  std::lock_guard lock(owner_.mutex_);
  if (prev_) {
    prev_->next_ = next_;
  } else {
    owner_.first_ = next_;
  }
  if (next_) next_->prev_ = prev_;
}

bool Deadlines::Slot::shut_down(std::uint64_t seen) {
  if ((seen & (kShut | kHandled)) != 0) return false;
  // Fails if the state has moved on since `seen` was read, and the connection is then left alone.
  // The strong form matters because there is no retry after a spurious failure.
  if (!state_.compare_exchange_strong(seen, seen | kShut, std::memory_order_relaxed)) return false;
  ::shutdown(descriptor_, SHUT_RDWR);
  return true;
}

std::size_t Deadlines::shed(std::size_t at_least, std::size_t one_in) {
  // Each candidate with how far behind an upload at kSparedRate it is, in
  // milliseconds (all of its wait for a head, or the time by which its body
  // lags that rate), and the state it was judged in.
  struct Candidate {
    std::int64_t behind;
    Slot* slot;
    std::uint64_t seen;
  };
  std::vector<Candidate> behind;
  const auto now = elapsed_ms();
  std::lock_guard lock(mutex_);
  for (Slot* slot = first_; slot; slot = slot->next_) {
    const auto seen = slot->state_.load(std::memory_order_acquire);
    if ((seen & (Slot::kShut | Slot::kHandled)) != 0) continue;
    // A connection waiting for a head is a candidate however short its wait; one sending a body
    // only when it lags.
    if (const auto since = slot->head_since_.load(std::memory_order_relaxed);
        since != Slot::kNever) {
      behind.push_back({now - since, slot, seen});
      continue;
    }
    const auto bytes = static_cast<std::int64_t>(slot->flow_bytes_.load(std::memory_order_acquire));
    const auto since = slot->flow_since_.load(std::memory_order_acquire);
    if (since == Slot::kNever || !slot->flow_is_body_.load(std::memory_order_relaxed)) continue;
    // The bytes are turned into the milliseconds they would take at kSparedRate. Were that 1,000
    // bytes a second, 4,000 bytes after 10,000 ms would lag by 6,000 ms.
    const auto lag = now - since - bytes * 1000 / kSparedRate;
    if (lag > 0) behind.push_back({lag, slot, seen});
  }
  // With 50 candidates, at_least 4 and one_in 10, five are picked; with three candidates, all
  // three. A one_in of 0 counts as 1.
  const auto count =
      std::min(std::max(at_least, behind.size() / std::max<std::size_t>(one_in, 1)), behind.size());
  std::partial_sort(behind.begin(), behind.begin() + static_cast<std::ptrdiff_t>(count),
                    behind.end(), [](const auto& a, const auto& b) { return a.behind > b.behind; });
  std::size_t ended = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // A candidate whose state has changed is not replaced by the next, so the result may be below
    // count.
    if (behind[i].slot->shut_down(behind[i].seen)) ++ended;
  }
  return ended;
}

std::size_t Deadlines::sweep() {
  const auto now = elapsed_ms();
  const auto grace = floor_.grace.count();
  const auto min_rate = static_cast<std::int64_t>(floor_.min_rate);
  std::size_t ended = 0;
  std::lock_guard lock(mutex_);
  for (Slot* slot = first_; slot; slot = slot->next_) {
    const auto seen = slot->state_.load(std::memory_order_acquire);
    if ((seen & (Slot::kShut | Slot::kHandled)) != 0) continue;
    bool overdue = slot->due_.load(std::memory_order_relaxed) <= now;
    if (!overdue) {
      const auto bytes =
          static_cast<std::int64_t>(slot->flow_bytes_.load(std::memory_order_acquire));
      const auto since = slot->flow_since_.load(std::memory_order_acquire);
      // Multiplying both sides avoids a rounding division. At a floor of 1,000 bytes a second,
      // 4,000 bytes in 5,000 ms is too slow and 5,000 just passes.
      overdue =
          since != Slot::kNever && now - since >= grace && bytes * 1000 < min_rate * (now - since);
    }
    if (overdue && slot->shut_down(seen)) ++ended;
  }
  return ended;
}

}  // namespace brevano::http
