#include "http/deadlines.hpp"

#include <sys/socket.h>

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

std::size_t Deadlines::sweep() {
  const auto now = elapsed_ms();
  std::size_t ended = 0;
  std::lock_guard lock(mutex_);
  for (Slot* slot = first_; slot; slot = slot->next_) {
    if (slot->due_.load(std::memory_order_relaxed) > now) continue;
    slot->due_.store(Slot::kNever, std::memory_order_relaxed);
    ::shutdown(slot->descriptor_, SHUT_RDWR);
    ++ended;
  }
  return ended;
}

}  // namespace brevano::http
