// The keyed lock registry: one holder per key, other keys unaffected, and no
// entry left once nobody holds a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/keyed_locks.hpp"

namespace brevano::core {
namespace {

TEST(KeyedLocks, OneHolderPerKey) {
  KeyedLocks locks;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  int unguarded = 0;  // only ever touched under the lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const auto guard = locks.lock({"acme", "doc-1"});
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++unguarded;
        --inside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(unguarded, 8 * 200);
  EXPECT_EQ(locks.active(), 0u);
}

TEST(KeyedLocks, OtherKeysDoNotWait) {
  KeyedLocks locks;
  const auto held = locks.lock({"acme", "doc-1"});
  std::thread other([&] {
    // Each would wait forever if it shared the held lock.
    { const auto guard = locks.lock({"acme", "doc-2"}); }
    { const auto guard = locks.lock({"other", "doc-1"}); }
    { const auto guard = locks.lock({"acmedoc", "-1"}); }
  });
  other.join();
  EXPECT_EQ(locks.active(), 1u);
}

TEST(KeyedLocks, MovedGuardReleasesOnce) {
  KeyedLocks locks;
  {
    auto first = locks.lock({"acme", "doc-1"});
    auto second = std::move(first);
    EXPECT_EQ(locks.active(), 1u);
  }
  EXPECT_EQ(locks.active(), 0u);
  const auto again = locks.lock({"acme", "doc-1"});
  EXPECT_EQ(locks.active(), 1u);
}

}  // namespace
}  // namespace brevano::core
