/*
 * Checks the store of share links, which tie a token to one document of one company. A link can be
 * looked up from either side, by document or by token, and both lookups take the current time and
 * must agree on whether it is still live. Putting a link for a document replaces the one it had.
 */
#include "storage/shares.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "store_fixture.hpp"
#include "store_result.hpp"

namespace brevano::storage {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

using testing::ok;

// 2025-03-01 12:00:00.250 UTC; the fraction lets the cases fall on either side of it within the
// same second.
const Clock::time_point kNow = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 12h + 250ms;
const std::string kToken(64, 'a');

// put_share takes the expiry as text but the creation time as a time point, so expiries pass
// through here; no time stays no text, a link without end.
std::optional<std::string> text_of(std::optional<Clock::time_point> time) {
  if (!time) return std::nullopt;
  return core::rfc3339_utc(*time);
}

class SharesStoreTest : public testing::StoreTest {};

TEST_F(SharesStoreTest, ALinkIsLiveUntilItsExpiry) {
  struct Case {
    std::string name;
    std::optional<Clock::time_point> expires_at;
    bool live;
  };
  const Case cases[] = {
      {"never expires", std::nullopt, true},
      {"one second later", kNow + 1s, true},
      {"one millisecond later", kNow + 1ms, true},
      {"exactly now", kNow, false},
      {"one second earlier", kNow - 1s, false},
      // A whole second before a time with a fraction: texts compare as times.
      {"at the whole second", kNow - 250ms, false},
  };
  for (const Case& c : cases) {
    // Each round reuses the same token and document, so this also relies on put_share replacing
    // the row of the round before.
    ASSERT_TRUE(put_share(pool(), kToken, "c1", "inv1", kNow - 24h, text_of(c.expires_at)));
    const auto live = ok(find_live_share(pool(), "c1", "inv1", kNow));
    const auto target = ok(find_share_by_token(pool(), kToken, kNow));
    EXPECT_EQ(live.has_value(), c.live) << c.name;
    EXPECT_EQ(target.has_value(), c.live) << c.name;
    // A wrong outcome is already reported above; the guard keeps an empty result from being
    // dereferenced.
    if (live) {
      EXPECT_EQ(live->token, kToken);
      EXPECT_EQ(live->expires_at.has_value(), c.expires_at.has_value());
    }
    if (target) {
      EXPECT_EQ(*target, (SharedDocument{"c1", "inv1"}));
    }
  }
}

TEST_F(SharesStoreTest, StoredTimesUseTheOneForm) {
  // The expiry arrives as text and the creation time as a time point, yet both must be stored in
  // the same form, with milliseconds and a +00:00 offset.
  ASSERT_TRUE(put_share(pool(), kToken, "c1", "inv1", kNow, text_of(kNow + 24h)));
  EXPECT_EQ(ok(find_live_share(pool(), "c1", "inv1", kNow))->expires_at,
            "2025-03-02T12:00:00.250+00:00");
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_shares WHERE created_at = "
                  "'2025-03-01T12:00:00.250+00:00'"),
            1);
}

TEST_F(SharesStoreTest, TokensMatchExactly) {
  ASSERT_TRUE(put_share(pool(), kToken, "c1", "inv1", kNow, std::nullopt));
  // A last letter in the other case, an empty token and a trailing space must all miss.
  for (const std::string& token : {std::string(63, 'a') + "A", std::string(), kToken + " "}) {
    EXPECT_EQ(ok(find_share_by_token(pool(), token, kNow)), std::nullopt) << token;
  }
  EXPECT_EQ(ok(find_live_share(pool(), "c2", "inv1", kNow)), std::nullopt);
}

TEST_F(SharesStoreTest, ANewLinkReplacesTheDocumentsEarlierOne) {
  const std::string second(64, 'b');
  ASSERT_TRUE(put_share(pool(), kToken, "c1", "inv1", kNow, std::nullopt));
  const std::string other(64, 'c');
  // A second document of the same company, whose link must outlive the replacement of inv1's.
  ASSERT_TRUE(put_share(pool(), other, "c1", "inv2", kNow, std::nullopt));
  ASSERT_TRUE(put_share(pool(), second, "c1", "inv1", kNow, std::nullopt));
  EXPECT_EQ(ok(find_live_share(pool(), "c1", "inv1", kNow))->token, second);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_shares WHERE invoice_id = 'inv1'"), 1);
  EXPECT_EQ(ok(find_share_by_token(pool(), kToken, kNow)), std::nullopt);
  EXPECT_EQ(ok(find_share_by_token(pool(), other, kNow)), (SharedDocument{"c1", "inv2"}));

  ASSERT_TRUE(delete_shares(pool(), "c1", "inv1"));
  EXPECT_EQ(ok(find_share_by_token(pool(), second, kNow)), std::nullopt);
  // Nothing is left to delete by now, and that is still a success.
  EXPECT_TRUE(delete_shares(pool(), "c1", "inv1"));
}

}  // namespace
}  // namespace brevano::storage
