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
// Beside the deadline of its next step, a request body or an answer that
// is moving is held to a floor: once its grace has passed, it must have
// averaged at least the minimum rate since it began, so that a byte now and
// then, which keeps every single step within its deadline, does not hold a
// connection for long.
//
// Shutting a socket down (never closing it) ends its pending reads and
// writes with an error, so the connection's own code finds out at its next
// step and closes; the descriptor stays the connection's to close, after it
// has left the watch, so a sweep never touches a descriptor that was reused.
//
// The connection writes its slot without the lock, so the watch judges
// what may have changed meanwhile: a head or body that completes as it is
// judged overdue. Every change of a slot is counted in one word with two
// marks, shut down and handled; the watch shuts a connection down only by
// setting its mark on the very word it judged, and a connection disarms by
// setting the handled mark on a word without the shut-down one. So a
// request whose handler may begin is never shut down by the watch (until
// its answer begins and is judged afresh), and one that was shut down at
// the instant it completed learns so from disarm() and is not handled.
//
// When descriptors run out, the connections that hold one for least can be
// shut down early, so that a new client gets in instead of waiting for
// their deadlines: those still waiting for a request head (new ones that
// have sent nothing whole yet, kept-alive ones between requests) and those
// whose body has averaged under kSparedRate, those furthest behind an
// upload at that rate first. A wait for a head counts as behind for all its
// length, so a client that has just connected goes last; a body, for the
// time by which it lags the rate, so of two bodies begun together the
// slower goes first. A connection whose request is being handled or whose
// answer is being written is never shed.
//
// Thread-safe: any thread arms and disarms its connection's deadline and
// counts its bytes while the sweep or the shedding runs on another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace brevano::http {

class Deadlines {
 public:
  // The floor under a moving body or answer: once `grace` has passed since
  // it began, it must have averaged at least `min_rate` bytes a second.
  struct RateFloor {
    std::chrono::milliseconds grace;
    std::uint64_t min_rate;
  };

  // A body that has averaged this many bytes a second or more since it
  // began is never shed: an upload at 10 KB/s is slow but real. No time is
  // given before that is judged: a client that reconnects at once would
  // hold every descriptor in such time (with a second, health's probes
  // waited up to 1.3 s), while a real upload sends its first bytes with or
  // right after its head.
  static constexpr std::int64_t kSparedRate = 10'000;

  // What moves on a connection while it is held to the floor.
  enum class Flow {
    Body,    // a request body being received: may be shed
    Answer,  // an answer being written: never shed
  };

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
      changed(false);
    }
    // As arm(), for a wait for (the rest of) a request head: the connection
    // may be shed, and counts as waiting since the first such wait in a row.
    // Ends the flow.
    void arm_for_head(std::chrono::milliseconds limit) {
      const auto now = owner_.elapsed_ms();
      flow_since_.store(kNever, std::memory_order_relaxed);
      if (head_since_.load(std::memory_order_relaxed) == kNever) {
        head_since_.store(now, std::memory_order_relaxed);
      }
      due_.store(now + limit.count(), std::memory_order_relaxed);
      changed(false);
    }
    // No deadline, and never shut down by the watch, while a handler works
    // on the request (until the next arm or flow). Ends the flow. False when
    // the watch has shut the connection down already, however recently: its
    // request must not be handled.
    [[nodiscard]] bool disarm() {
      flow_since_.store(kNever, std::memory_order_relaxed);
      head_since_.store(kNever, std::memory_order_relaxed);
      due_.store(kNever, std::memory_order_relaxed);
      return changed(true);
    }

    // A body or an answer begins to move: from now until the flow ends
    // (end_flow, arm_for_head or disarm) it is held to the floor, its steps
    // armed as before.
    void begin_flow(Flow flow) {
      flow_since_.store(kNever, std::memory_order_relaxed);
      flow_is_body_.store(flow == Flow::Body, std::memory_order_relaxed);
      // Released before the start, so that a watcher that sees the new
      // count never judges it against the last flow's start.
      flow_bytes_.store(0, std::memory_order_release);
      flow_since_.store(owner_.elapsed_ms(), std::memory_order_release);
      changed(false);
    }
    // `bytes` more of the body or the answer have moved.
    void moved(std::size_t bytes) { flow_bytes_.fetch_add(bytes, std::memory_order_relaxed); }
    void end_flow() {
      flow_since_.store(kNever, std::memory_order_relaxed);
      changed(false);
    }

   private:
    friend class Deadlines;
    static constexpr std::int64_t kNever = INT64_MAX;
    // The marks of `state_` and the step of its count of changes.
    static constexpr std::uint64_t kShut = 1;
    static constexpr std::uint64_t kHandled = 2;
    static constexpr std::uint64_t kChange = 4;

    // Counts a change of the slot, made after its fields were written, and
    // sets or clears the handled mark; false when the slot is shut down.
    bool changed(bool handled) {
      auto seen = state_.load(std::memory_order_relaxed);
      while (!state_.compare_exchange_weak(
          seen, ((seen + kChange) & ~kHandled) | (handled ? kHandled : 0),
          std::memory_order_release, std::memory_order_relaxed)) {
      }
      return (seen & kShut) == 0;
    }
    // Shuts the socket down unless the slot has changed since the watch
    // read `seen` (or is handled or shut down); whether it did.
    bool shut_down(std::uint64_t seen);

    Deadlines& owner_;
    int descriptor_;
    // The count of changes with the marks kShut and kHandled.
    std::atomic<std::uint64_t> state_{0};
    std::atomic<std::int64_t> due_{kNever};
    // When its wait for a request head began; kNever while it is not waiting
    // for one.
    std::atomic<std::int64_t> head_since_{kNever};
    // When its flow began (kNever: none), what moved since, and whether it
    // is a body.
    std::atomic<std::int64_t> flow_since_{kNever};
    std::atomic<std::uint64_t> flow_bytes_{0};
    std::atomic<bool> flow_is_body_{false};
    Slot* prev_ = nullptr;
    Slot* next_ = nullptr;
  };

  Deadlines(std::chrono::milliseconds tick, RateFloor floor);

  // How often sweep() should run.
  std::chrono::milliseconds tick() const { return tick_; }

  // Reads the clock and shuts down every connection whose deadline has
  // passed or whose flow is under the floor; how many it shut down.
  std::size_t sweep();

  // Shuts down `at_least` of the connections that may give way (all of them
  // when fewer), or one in `one_in` of them when that is more, those
  // furthest behind first; how many it shut down.
  std::size_t shed(std::size_t at_least, std::size_t one_in);

 private:
  std::int64_t elapsed_ms() const;

  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  const std::chrono::milliseconds tick_;
  const RateFloor floor_;
  std::mutex mutex_;
  Slot* first_ = nullptr;  // under mutex_
};

}  // namespace brevano::http
