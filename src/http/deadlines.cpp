#include "http/deadlines.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace brevano::http {

Deadlines::Deadlines(std::chrono::milliseconds tick)
    : tick_(std::max(tick, std::chrono::milliseconds(1))) {}

std::int64_t Deadlines::elapsed_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

Deadlines::Slot::Slot(Deadlines& owner, int descriptor) : owner_(owner), descriptor_(descriptor) {
  std::lock_guard lock(owner_.mutex_);
  next_ = owner_.first_;
  if (next_) next_->prev_ = this;
  owner_.first_ = this;
}

Deadlines::Slot::~Slot() {
  std::lock_guard lock(owner_.mutex_);
  if (prev_) {
    prev_->next_ = next_;
  } else {
    owner_.first_ = next_;
  }
  if (next_) next_->prev_ = prev_;
}

std::size_t Deadlines::shed_waiting_for_head(std::size_t at_least, std::size_t one_in) {
  std::vector<std::pair<std::int64_t, Slot*>> waiting;
  std::lock_guard lock(mutex_);
  for (Slot* slot = first_; slot; slot = slot->next_) {
    const auto since = slot->head_since_.load(std::memory_order_relaxed);
    if (since != Slot::kNever) waiting.emplace_back(since, slot);
  }
  const auto shed = std::min(std::max(at_least, waiting.size() / std::max<std::size_t>(one_in, 1)),
                             waiting.size());
  std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(shed),
                    waiting.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < shed; ++i) {
    Slot* slot = waiting[i].second;
    slot->head_since_.store(Slot::kNever, std::memory_order_relaxed);
    slot->due_.store(Slot::kNever, std::memory_order_relaxed);
    ::shutdown(slot->descriptor_, SHUT_RDWR);
  }
  return shed;
}

std::size_t Deadlines::sweep() {
  const auto now = elapsed_ms();
  std::size_t ended = 0;
  std::lock_guard lock(mutex_);
  for (Slot* slot = first_; slot; slot = slot->next_) {
    if (slot->due_.load(std::memory_order_relaxed) > now) continue;
    slot->due_.store(Slot::kNever, std::memory_order_relaxed);
    slot->head_since_.store(Slot::kNever, std::memory_order_relaxed);
    ::shutdown(slot->descriptor_, SHUT_RDWR);
    ++ended;
  }
  return ended;
}

}  // namespace brevano::http
