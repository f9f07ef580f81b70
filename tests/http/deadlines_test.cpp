#include "http/deadlines.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

namespace brevano::http {
namespace {

using std::chrono::milliseconds;

// Both ends of a local stream: the connection's descriptor and its peer,
// which reads an end of stream once the connection has been shut down.
class SocketPair {
 public:
  SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_); }
  ~SocketPair() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  int connection() const { return fds_[0]; }
  bool shut_down() const {
    char byte;
    return ::recv(fds_[1], &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fds_[2] = {-1, -1};
};

// The request completes (its deadline is disarmed) at about the moment the
// sweep or the shedding judges the connection, over and over with a
// varying delay: a connection whose handler may begin is never shut down
// after that, and one that was shut down first is told so and not handled.
struct RaceCase {
  const char* name;
  // Makes the slot due at once, or a candidate for shedding.
  std::function<void(Deadlines::Slot&)> watch;
  std::function<void(Deadlines&)> watcher;
  friend void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }
};

class DeadlinesRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(DeadlinesRace, AConnectionWhoseHandlerBeganIsNeverShutDown) {
  const auto& c = GetParam();
  Deadlines deadlines(milliseconds(1), {milliseconds(60'000), 500});
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    while (!stop) c.watcher(deadlines);
  });
  std::mt19937 random(42);
  int handled = 0;
  int shut_first = 0;
  int shut_while_handled = 0;
  // Until each outcome has come about often enough (a loaded machine may
  // long favour one), within a bound.
  for (int round = 0; round < 3'000 && (handled < 20 || shut_first < 20); ++round) {
    SocketPair pair;
    {
      Deadlines::Slot slot(deadlines, pair.connection());
      c.watch(slot);
      // Half of the rounds complete at once, the rest within a millisecond.
      const auto delay = std::chrono::microseconds(round % 2 == 0 ? 0 : random() % 1'000);
      for (const auto until = std::chrono::steady_clock::now() + delay;
           std::chrono::steady_clock::now() < until;) {
      }
      const bool handles = slot.disarm();
      // The watcher runs again and again meanwhile (and one that has just
      // marked the slot shut down shuts the socket).
      std::this_thread::sleep_for(milliseconds(1));
      if (handles) {
        ++handled;
        if (pair.shut_down()) ++shut_while_handled;
      } else {
        ++shut_first;
        EXPECT_TRUE(pair.shut_down());
      }
    }
  }
  stop = true;
  watcher.join();
  EXPECT_EQ(shut_while_handled, 0) << "of " << handled << " handled";
  // Both outcomes came about: the race was run.
  EXPECT_GT(handled, 0);
  EXPECT_GT(shut_first, 0);
}

INSTANTIATE_TEST_SUITE_P(
    SweepAndShedding, DeadlinesRace,
    ::testing::Values(
        RaceCase{"sweep", [](Deadlines::Slot& slot) { slot.arm(milliseconds(0)); },
                 [](Deadlines& deadlines) { deadlines.sweep(); }},
        RaceCase{"shedding", [](Deadlines::Slot& slot) { slot.arm_for_head(milliseconds(60'000)); },
                 [](Deadlines& deadlines) { deadlines.shed(16, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brevano::http
