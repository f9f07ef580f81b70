#include "http/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace brevano::http {
namespace {

using std::chrono::seconds;

class RateLimiterTest : public ::testing::Test {
 protected:
  RateLimiter::Clock::time_point at(int s) const { return start + seconds(s); }
  const RateLimiter::Clock::time_point start = RateLimiter::Clock::now();
};

TEST_F(RateLimiterTest, SlidingWindow) {
  RateLimiter limiter(20, 300);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(limiter.check_at("s:a", at(i))) << i;
  EXPECT_FALSE(limiter.check_at("s:a", at(20)));
  EXPECT_TRUE(limiter.check_at("s:b", at(20)));  // separate budget
  EXPECT_FALSE(limiter.check_at("s:a", at(299)));
  // The first instant is exactly one window old: it no longer counts.
  EXPECT_TRUE(limiter.check_at("s:a", at(300)));
  EXPECT_FALSE(limiter.check_at("s:a", at(300)));
  EXPECT_TRUE(limiter.check_at("s:a", at(301)));
}

TEST_F(RateLimiterTest, RefusalsDoNotDelayRecovery) {
  RateLimiter limiter(5, 900);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.check_at("alice", at(0)));
  for (int i = 1; i < 900; i += 7) EXPECT_FALSE(limiter.check_at("alice", at(i)));
  EXPECT_TRUE(limiter.check_at("alice", at(900)));
}

TEST_F(RateLimiterTest, ResetAndZeroMax) {
  RateLimiter limiter(1, 60);
  EXPECT_TRUE(limiter.check_at("k", at(0)));
  EXPECT_FALSE(limiter.check_at("k", at(1)));
  limiter.reset("k");
  EXPECT_TRUE(limiter.check_at("k", at(2)));
  limiter.reset("never-seen");

  RateLimiter closed(0, 60);
  EXPECT_FALSE(closed.check_at("k", at(0)));
  EXPECT_FALSE(closed.check_at("k", at(1000)));
}

TEST_F(RateLimiterTest, KeysAreExactBytes) {
  RateLimiter limiter(1, 60);
  EXPECT_TRUE(limiter.check_at("Alice", at(0)));
  EXPECT_TRUE(limiter.check_at("alice", at(0)));
  EXPECT_FALSE(limiter.check_at("Alice", at(0)));
}

TEST_F(RateLimiterTest, SweepsIdleKeysBeyond4096) {
  RateLimiter limiter(1, 60);
  for (int i = 0; i < 4097; ++i) limiter.check_at("old" + std::to_string(i), at(0));
  EXPECT_TRUE(limiter.check_at("late", at(60)));  // sweeps the 4097 old keys first
  EXPECT_EQ(limiter.key_count(), 1u);
}

// A flood of fresh keys holds the map large with nothing idle: a sweep that
// found nothing to drop is not run again by every later check, only once a
// window has passed or the map has doubled.
TEST_F(RateLimiterTest, ASweepIsNotRepeatedUntilAWindowPassesOrTheMapDoubles) {
  RateLimiter limiter(1, 60);
  for (int i = 0; i < 4097; ++i) limiter.check_at("old" + std::to_string(i), at(0));
  EXPECT_TRUE(limiter.check_at("fresh", at(30)));  // 4097 keys, none idle yet
  EXPECT_EQ(limiter.key_count(), 4098u);
  // The old keys are idle from 60 on, but the last sweep was at 30.
  for (int i = 0; i < 100; ++i) limiter.check_at("new" + std::to_string(i), at(60 + i % 29));
  EXPECT_EQ(limiter.key_count(), 4198u);
  EXPECT_TRUE(limiter.check_at("later", at(90)));  // a window after the last sweep
  EXPECT_EQ(limiter.key_count(), 101u);            // the new keys and "later"

  // Before a window has passed, the map is swept once it has doubled.
  RateLimiter flooded(1, 60);
  for (int i = 0; i < 4097; ++i) flooded.check_at("a" + std::to_string(i), at(0));
  flooded.check_at("b", at(1));  // 4097 keys: swept, none idle
  for (int i = 0; i < 4097; ++i) flooded.check_at("b" + std::to_string(i), at(60));
  EXPECT_EQ(flooded.key_count(), 8195u);  // the "a" keys are idle but stay
  flooded.check_at("c", at(60));          // more than twice what the last sweep left
  EXPECT_EQ(flooded.key_count(), 4099u);
}

// The login limiter is open to anyone: however many made-up names come
// between, a victim's attempts keep counting until their window ends.
TEST_F(RateLimiterTest, AFloodOfMadeUpKeysNeverResetsALiveOne) {
  RateLimiter limiter(5, 900);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.check_at("victim", at(0)));
  for (int i = 0; i < 100'000; ++i) {
    limiter.check_at("made-up" + std::to_string(i), at(1 + i * 898 / 100'000));
  }
  EXPECT_FALSE(limiter.check_at("victim", at(899)));
  EXPECT_TRUE(limiter.check_at("victim", at(900)));
}

// Each key's ring against a plain list of instants, over keys of several
// limits checked at irregular times (the ring grows, wraps and empties).
TEST_F(RateLimiterTest, CountsLikeAPlainListOfInstants) {
  for (const std::uint64_t max : {0u, 1u, 2u, 3u, 5u, 20u}) {
    RateLimiter limiter(max, 10);
    std::map<std::string, std::deque<int>> model;
    std::mt19937 random(static_cast<unsigned>(max));
    int now = 0;
    for (int step = 0; step < 5000; ++step) {
      now += static_cast<int>(random() % 3);
      const std::string key = "k" + std::to_string(random() % 4);
      auto& instants = model[key];
      if (random() % 50 == 0) {
        limiter.reset(key);
        instants.clear();
        continue;
      }
      while (!instants.empty() && now - instants.front() >= 10) instants.pop_front();
      const bool allowed = instants.size() < max;
      if (allowed) instants.push_back(now);
      ASSERT_EQ(limiter.check_at(key, at(now)), allowed) << max << " " << step;
    }
  }
}

// Memory stays bounded whatever the keys: 32 bytes per key however long it
// is, and once the window has passed every idle key goes, well below the
// 4096 keys that force a sweep.
TEST_F(RateLimiterTest, LongKeysCostADigestAndAgeOut) {
  auto now = start;
  RateLimiter limiter(5, 900, [&] { return now; });
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(limiter.check(std::string(64 * 1024, 'a') + std::to_string(i)));
  }
  EXPECT_EQ(limiter.key_count(), 1000u);
  EXPECT_EQ(limiter.key_bytes(), 1000u * 32);

  now += seconds(899);
  // One key still inside its window stays through every sweep.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(limiter.check("alive"));
  now += seconds(1);
  limiter.reset("nothing");
  EXPECT_EQ(limiter.key_count(), 1u);
  EXPECT_TRUE(limiter.check("alive"));  // its count was kept: a 5th is allowed, no 6th
  EXPECT_FALSE(limiter.check("alive"));

  now += seconds(900);
  limiter.reset("nothing");
  EXPECT_EQ(limiter.key_count(), 0u);
  EXPECT_EQ(limiter.key_bytes(), 0u);
}

TEST_F(RateLimiterTest, ConcurrentChecksAllowAtMostMax) {
  RateLimiter limiter(100, 3600);
  std::atomic<int> allowed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) allowed += limiter.check("shared") ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(allowed, 100);
}

}  // namespace
}  // namespace brevano::http
