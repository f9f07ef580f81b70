/*
 * Runs the API key functions against the fixture's database and checks both what they return and
 * the rows they leave. Tests store keys with add_key, then list, revoke or authenticate them, and
 * read the table by raw SQL where the functions don't show enough. Creation and authentication
 * times derive from one fixed instant, so expected timestamps can be literals; the last test
 * instead lets the function take the time itself.
 */
#include "storage/api_keys.hpp"

#include <gtest/gtest.h>

#include "auth/password.hpp"
#include "core/clock.hpp"
#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// One Argon2 hash for the whole suite: hashing is the slow part.
const std::string& secret_hash() {
  // Computed at the first call and kept, so add_key can use it as a default argument without
  // hashing again.
  static const std::string hash = auth::hash_password("s3cret-part").value();
  return hash;
}

class ApiKeysTest : public testing::StoreTest {
 protected:
  void add_key(std::string_view id, std::string_view company, Clock::time_point created,
               std::string_view hash = secret_hash()) {
    auto done = insert_api_key(pool(), id, company, "Shop " + std::string(id), hash,
                               "qvd_" + std::string(id), created);
    // A fatal assertion leaves add_key alone, not the test that called it, which goes on without
    // the key.
    ASSERT_TRUE(done) << done.error().display();
  }
  // Looks up by id without a company, so a test that uses this must store each id once.
  std::optional<std::string> last_used(std::string_view id) {
    return pool()
        .fetch_one(
            "SELECT last_used_at FROM api_keys WHERE id = ?1",
            [](Row& row) { return row.optional_text("last_used_at"); }, id)
        .value();
  }
  // The result has two levels: the outer one tells whether the lookup ran, the inner one which
  // company the key belongs to. An outer failure is recorded here, so it can't pass for a refusal
  // although both return nullopt.
  std::optional<std::string> authenticate(std::string_view id, std::string_view secret) {
    auto company = authenticate_api_key(pool(), id, secret, now_);
    EXPECT_TRUE(company) << company.error().display();
    return company.value_or(std::nullopt);
  }

  const Clock::time_point now_ = *core::parse_rfc3339("2026-05-04T12:30:00+00:00");
};

TEST_F(ApiKeysTest, AListShowsOneCompanysKeysNewestFirst) {
  add_key("k1", "adm-1", now_ - 2h);
  add_key("k2", "adm-1", now_ - 1h);
  add_key("k3", "adm-2", now_);
  // Revoked before listing, to show that a revoked key stays in the list with its flag set.
  ASSERT_EQ(revoke_api_key(pool(), "adm-1", "k1"), 1);
  const std::vector<ApiKeyInfo> expected = {
      {"k2", "Shop k2", "qvd_k2", "2026-05-04T11:30:00+00:00", std::nullopt, false},
      {"k1", "Shop k1", "qvd_k1", "2026-05-04T10:30:00+00:00", std::nullopt, true},
  };
  EXPECT_EQ(list_api_keys(pool(), "adm-1"), expected);
  EXPECT_EQ(list_api_keys(pool(), "adm-3"), std::vector<ApiKeyInfo>{});
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_keys WHERE hash = 's3cret-part'"), 0);
}

TEST_F(ApiKeysTest, ARepeatedKeyOfACompanyIsRefused) {
  add_key("k1", "adm-1", now_);
  // Ids are unique per company: the same "k1" is refused for adm-1 and accepted for adm-2.
  EXPECT_FALSE(insert_api_key(pool(), "k1", "adm-1", "again", "h", "p", now_));
  EXPECT_TRUE(insert_api_key(pool(), "k1", "adm-2", "other company", "h", "p", now_));
}

TEST_F(ApiKeysTest, RevokingCountsTheRowsItMatched) {
  add_key("k1", "adm-1", now_);
  EXPECT_EQ(revoke_api_key(pool(), "adm-1", "k1"), 1);
  EXPECT_EQ(revoke_api_key(pool(), "adm-1", "k1"), 1);  // revoked already still counts
  EXPECT_EQ(revoke_api_key(pool(), "adm-2", "k1"), 0);  // another company's key
  EXPECT_EQ(revoke_api_key(pool(), "adm-1", "nope"), 0);
}

TEST_F(ApiKeysTest, OnlyAValidSecretOfALiveKeyIsAcceptedAndMarksItsUse) {
  add_key("good", "adm-1", now_ - 1h);
  add_key("revoked", "adm-1", now_ - 1h);
  add_key("broken", "adm-1", now_ - 1h, "not a hash");
  add_key("other-algo", "adm-1", now_ - 1h, "$scrypt$ln=15,r=8,p=1$c2FsdHNhbHQ$aGFzaGhhc2g");
  ASSERT_EQ(revoke_api_key(pool(), "adm-1", "revoked"), 1);

  // Wrong, padded or empty secrets, a revoked key, two hashes that can't be verified and an
  // unknown id must all give nullopt without an error.
  const struct {
    std::string id;
    std::string secret;
  } refused[] = {
      {"good", "wrong"},          {"good", "s3cret-part "},  {"good", ""},
      {"revoked", "s3cret-part"}, {"broken", "s3cret-part"}, {"other-algo", "s3cret-part"},
      {"missing", "s3cret-part"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(authenticate(c.id, c.secret), std::nullopt) << c.id << " / " << c.secret;
  }
  // Must run before the successful call below, which stamps a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_keys WHERE last_used_at IS NOT NULL"), 0);

  EXPECT_EQ(authenticate("good", "s3cret-part"), "adm-1");
  EXPECT_EQ(last_used("good"), "2026-05-04T12:30:00+00:00");
  // All four keys share one creation time, so the last entry depends on how the list breaks ties;
  // it must be a key other than "good".
  EXPECT_EQ(list_api_keys(pool(), "adm-1")->back().last_used_at, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_keys WHERE last_used_at IS NOT NULL"), 1);
}

TEST_F(ApiKeysTest, AFailingLastUseUpdateDoesNotRefuseTheKey) {
  add_key("good", "adm-9", now_);
  // Aborts each write of last_used_at, so only the stamp fails while the secret still matches.
  exec(
      "CREATE TRIGGER refuse_use BEFORE UPDATE OF last_used_at ON api_keys BEGIN SELECT "
      "RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(authenticate("good", "s3cret-part"), "adm-9");
  EXPECT_EQ(last_used("good"), std::nullopt);
}

TEST_F(ApiKeysTest, TheDefaultClockStampsTheCurrentTime) {
  add_key("good", "adm-1", now_);
  // Times in this one UTC form order as text. The bounds are inclusive because all three may
  // render alike.
  const auto before = core::rfc3339_utc(Clock::now());
  ASSERT_EQ(authenticate_api_key(pool(), "good", "s3cret-part").value(), "adm-1");
  const auto after = core::rfc3339_utc(Clock::now());
  const auto used = last_used("good");
  ASSERT_TRUE(used);
  EXPECT_LE(before, *used);
  EXPECT_LE(*used, after);
}

}  // namespace
}  // namespace brevano::storage
