/*
 * Tests the numbered sequences, the padding of their numbers and the table of companies. The
 * counter tests check that each pair of company and name counts from 1 without gaps or repeats,
 * also with many threads and after a failed draw. The company tests follow one set of rows through
 * creation, renaming and listing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "storage/companies.hpp"
#include "storage/counters.hpp"
#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using testing::StoreTest;

class CounterTest : public StoreTest {
 protected:
  // Returns -1 on failure, which can't be mistaken for a drawn number because counting starts at
  // 1.
  std::int64_t draw(std::string_view company, std::string_view name) {
    auto value = next_sequence(pool(), company, name);
    EXPECT_TRUE(value) << value.error().display();
    return value.value_or(-1);
  }
};

TEST_F(CounterTest, CountsPerCompanyAndName) {
  EXPECT_EQ(draw("a", "relation"), 1);
  // The row holds the last number given out, not the next one.
  EXPECT_EQ(count("SELECT current FROM sequences WHERE company_id = 'a' AND name = 'relation'"), 1);
  EXPECT_EQ(draw("a", "relation"), 2);
  EXPECT_EQ(draw("b", "relation"), 1);
  EXPECT_EQ(draw("a", "Relation"), 1);  // names compare exactly
  EXPECT_EQ(draw("a", "invoice-2025"), 1);
  // The year is merely part of the name, so a new year starts a new counter and the old one
  // continues where it was.
  EXPECT_EQ(draw("a", "invoice-2026"), 1);
  EXPECT_EQ(draw("a", "invoice-2025"), 2);
}

TEST_F(CounterTest, ConcurrentDrawsNeverRepeatOrSkip) {
  constexpr int kThreads = 8;
  constexpr int kDraws = 50;
  // Sized before the threads start, and each thread appends only to its own inner vector, so no
  // lock is needed.
  std::vector<std::vector<std::int64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, &drawn, t] {
      for (int i = 0; i < kDraws; ++i) {
        auto value = next_sequence(pool(), "default", "invoice-2025");
        // A failed draw becomes -1, which makes the comparison with 1 to 400 fail.
        drawn[t].push_back(value ? *value : -1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::int64_t> all;
  for (const auto& values : drawn) all.insert(all.end(), values.begin(), values.end());
  // Threads interleave freely, so only the set of numbers is fixed: 8 times 50 draws must give 1
  // to 400.
  std::sort(all.begin(), all.end());
  std::vector<std::int64_t> expected(kThreads * kDraws);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(all, expected);
}

TEST_F(CounterTest, FailedDrawLeavesTheCounter) {
  // Creates the row first, because the trigger fires on an update and not on the insert of a new
  // counter.
  EXPECT_EQ(draw("a", "catalog"), 1);
  // A trigger that fails the draw's statement stands in for a failed step.
  exec("CREATE TRIGGER fail_draw BEFORE UPDATE ON sequences BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto failed = next_sequence(pool(), "a", "catalog");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::DomainError::Kind::Storage);
  EXPECT_EQ(failed.error().text(), "no");
  exec("DROP TRIGGER fail_draw");
  // Gives 2 and not 3: the failed draw used up no number.
  EXPECT_EQ(draw("a", "catalog"), 2);
}

TEST(ZeroPadded, PadsToAMinimumWidth) {
  const std::vector<std::tuple<std::int64_t, int, std::string>> cases = {
      {1, 6, "000001"}, {42, 6, "000042"},   {1234567, 6, "1234567"},
      {7, 4, "0007"},   {10000, 4, "10000"}, {100000, 5, "100000"},
  };
  // The width is a minimum, so 1234567 at width 6 keeps all seven digits.
  for (const auto& [value, width, text] : cases) EXPECT_EQ(zero_padded(value, width), text);
}

using CompanyTest = StoreTest;

TEST_F(CompanyTest, EnsureRenameAndList) {
  ASSERT_TRUE(ensure_company(pool(), "default", "Mijn bedrijf"));
  ASSERT_TRUE(ensure_company(pool(), "system", "system"));
  ASSERT_TRUE(ensure_company(pool(), "adm-1", "alpha"));
  ASSERT_TRUE(ensure_company(pool(), "adm-2", "Zeta"));
  ASSERT_TRUE(ensure_company(pool(), "adm-1", "other name"));  // keeps "alpha"

  auto name = company_name(pool(), "adm-1");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "alpha");
  auto missing = company_name(pool(), "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(rename_company(pool(), "nope", "x"));
  // Renaming an unknown company succeeds without creating a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM companies WHERE id = 'nope'"), 0);
  ASSERT_TRUE(rename_company(pool(), "adm-2", "Zulu"));

  auto companies = list_companies(pool());
  ASSERT_TRUE(companies);
  // Ordered by the bytes of the name: "Mijn bedrijf", "Zulu", "alpha". The "system" company was
  // stored above but appears in neither this list nor the ids.
  EXPECT_EQ(*companies, (std::vector<Company>{
                            {"default", "Mijn bedrijf"}, {"adm-2", "Zulu"}, {"adm-1", "alpha"}}));
  auto ids = list_company_ids(pool());
  ASSERT_TRUE(ids);
  // Sorted here so that the test doesn't depend on the order in which the ids come.
  std::sort(ids->begin(), ids->end());
  EXPECT_EQ(*ids, (std::vector<std::string>{"adm-1", "adm-2", "default"}));
}

}  // namespace
}  // namespace brevano::storage
