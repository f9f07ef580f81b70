// Deadlines of the server's connections, kept by one periodic sweep instead
// of a timer per read and write.
//
// A timer per operation cost every request several insertions into and
// removals from the timer queue under the scheduler's lock; here arming a
// deadline is a clock read and one store into the connection's own slot,
// and a sweep every `tick` shuts the overdue connections down. A deadline
// fires between its time and its time plus a tick (and the sweep's own
// wait for a thread).
//
// Shutting a socket down (never closing it) ends its pending reads and
// writes with an error, so the connection's own code finds out at its next
// step and closes; the descriptor stays the connection's to close, after it
// has left the watch, so a sweep never touches a descriptor that was reused.
//
// When descriptors run out, the connections still waiting for a request
// head (new ones that have sent nothing whole yet, kept-alive ones between
// requests) can be shut down early, those waiting longest first, so that a
// new client gets in instead of waiting for their deadlines; a connection
// busy with a request is never shed.
//
// Thread-safe: any thread arms and disarms its connection's deadline while
// the sweep or the shedding runs on another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace brevano::http {

class Deadlines {
 public:
  // One connection's place in the watch: joins on construction, leaves on
  // destruction (before the caller closes the descriptor).
  class Slot {
   public:
    Slot(Deadlines& owner, int descriptor);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // The connection ends unless its next step completes within `limit`.
    void arm(std::chrono::milliseconds limit) {
      head_since_.store(kNever, std::memory_order_relaxed);
      due_.store(owner_.elapsed_ms() + limit.count(), std::memory_order_relaxed);
    }
    // As arm(), for a wait for (the rest of) a request head: the connection
    // may be shed, and counts as waiting since the first such wait in a row.
    void arm_for_head(std::chrono::milliseconds limit) {
      const auto now = owner_.elapsed_ms();
      if (head_since_.load(std::memory_order_relaxed) == kNever) {
        head_since_.store(now, std::memory_order_relaxed);
      }
      due_.store(now + limit.count(), std::memory_order_relaxed);
    }
    // No deadline (while a handler works on the request).
    void disarm() {
      head_since_.store(kNever, std::memory_order_relaxed);
      due_.store(kNever, std::memory_order_relaxed);
    }

   private:
    friend class Deadlines;
    static constexpr std::int64_t kNever = INT64_MAX;
    Deadlines& owner_;
    int descriptor_;
    std::atomic<std::int64_t> due_{kNever};
    // When its wait for a request head began; kNever while it is not waiting
    // for one.
    std::atomic<std::int64_t> head_since_{kNever};
    Slot* prev_ = nullptr;
    Slot* next_ = nullptr;
  };

  explicit Deadlines(std::chrono::milliseconds tick);

  // How often sweep() should run.
  std::chrono::milliseconds tick() const { return tick_; }

  // Reads the clock and shuts down every connection whose deadline has
  // passed; how many it shut down.
  std::size_t sweep();

  // Shuts down `at_least` of the connections waiting for a request head (all
  // of them when fewer), or one in `one_in` of them when that is more, those
  // waiting longest first; how many it shut down.
  std::size_t shed_waiting_for_head(std::size_t at_least, std::size_t one_in);

 private:
  std::int64_t elapsed_ms() const;

  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  const std::chrono::milliseconds tick_;
  std::mutex mutex_;
  Slot* first_ = nullptr;  // under mutex_
};

}  // namespace brevano::http
