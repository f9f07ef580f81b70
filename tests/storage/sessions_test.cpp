/*
 * Checks the session store against a migrated database, with the current time passed in as an
 * argument so that expiry can be tested without waiting. The fixture adds one user before each of
 * its tests. A test inserts a session under the digest of a token, then looks the token up through
 * live(), which hashes it the same way and gives the owner's id or nothing.
 */
#include "storage/sessions.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "storage/users.hpp"
#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

class SessionsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    user_ = insert_user(pool(), "anna", "h", std::nullopt, false).value();
  }
  // A failed query is reported here and then reads as no session. Without that check, a test
  // expecting std::nullopt would pass on a database error.
  std::optional<std::string> live(std::string_view token, Clock::time_point now) {
    auto user = session_user(pool(), token_hash_hex(token), now);
    EXPECT_TRUE(user) << user.error().display();
    return user.value_or(std::nullopt);
  }

  std::string user_;
  // A fixed instant with a fraction, so the text form carries digits.
  const Clock::time_point now_ = *core::parse_rfc3339("2026-03-01T10:00:00.5+00:00");
};

TEST(TokenHash, IsTheSha256OfTheTokenBytesInLowerCaseHex) {
  EXPECT_EQ(token_hash_hex("").hex(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(token_hash_hex("abc").hex(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(token_hash_hex("abc"), token_hash_hex("aBc"));
  EXPECT_NE(token_hash_hex("abc"), token_hash_hex("abc "));
}

TEST_F(SessionsTest, OnlyTheDigestIsStored) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(insert_session(pool(), token_hash_hex(token), user_, now_ + 1h));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE id = '" + token_hash_hex(token).hex() +
                  "' AND verified = 1 AND expires_at = '2026-03-01T11:00:00.500+00:00'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE id = '" + token + "'"), 0);
  EXPECT_EQ(live(token, now_), user_);
  // Only the case of six letters differs, which gives another digest and so finds no row.
  EXPECT_EQ(live("0123456789ABCDEF0123456789abcdef", now_), std::nullopt);
  // The same digest twice is refused.
  EXPECT_FALSE(insert_session(pool(), token_hash_hex(token), user_, now_ + 2h));
}

TEST_F(SessionsTest, ASessionLivesUntilItsExpiryExclusive) {
  // Offsets from now_, which is 10:00:00.5: 1ms gives an expiry of 10:00:00.501 and a live
  // session, while 0s gives the very instant asked about and a dead one.
  const struct {
    Clock::duration expires_in;
    bool live;
  } cases[] = {
      {1s, true}, {1ms, true}, {0s, false}, {-1s, false}, {-24h, false}, {24h, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string token = "token-" + std::to_string(n++);
    ASSERT_TRUE(insert_session(pool(), token_hash_hex(token), user_, now_ + c.expires_in));
    EXPECT_EQ(live(token, now_).has_value(), c.live) << core::rfc3339_utc(now_ + c.expires_in);
  }
}

TEST_F(SessionsTest, AnInactiveOrMissingUserHasNoLiveSession) {
  ASSERT_TRUE(insert_session(pool(), token_hash_hex("t"), user_, now_ + 1h));
  // The insert succeeds without such a user, so it is the lookup that has to reject the orphan.
  ASSERT_TRUE(insert_session(pool(), token_hash_hex("orphan"), "no-such-user", now_ + 1h));
  EXPECT_EQ(live("orphan", now_), std::nullopt);
  ASSERT_TRUE(set_user_active(pool(), user_, false));
  EXPECT_EQ(live("t", now_), std::nullopt);
  // Deactivating hides the session but keeps its row, so reactivating the user brings the same
  // token back to life.
  ASSERT_TRUE(set_user_active(pool(), user_, true));
  EXPECT_EQ(live("t", now_), user_);
  exec("UPDATE sessions SET verified = 0");
  EXPECT_EQ(live("t", now_), std::nullopt);
}

TEST_F(SessionsTest, DeletingEndsOnlyThatSession) {
  ASSERT_TRUE(insert_session(pool(), token_hash_hex("one"), user_, now_ + 1h));
  ASSERT_TRUE(insert_session(pool(), token_hash_hex("two"), user_, now_ + 1h));
  ASSERT_TRUE(delete_session(pool(), token_hash_hex("one")));
  // Deleting a digest that has no row counts as success.
  ASSERT_TRUE(delete_session(pool(), token_hash_hex("never-issued")));
  EXPECT_EQ(live("one", now_), std::nullopt);
  EXPECT_EQ(live("two", now_), user_);
}

}  // namespace
}  // namespace brevano::storage
