// Login, logout, the current user and the mode over HTTP; the session check.
#include <gtest/gtest.h>

#include "api/accounts/auth.hpp"
#include "api_fixture.hpp"
#include "storage/sessions.hpp"

namespace brevano::api {
namespace {

using testing::ApiTest;

// The three bodies are compared whole, so an answer with an extra field or a more telling message
// fails the tests.
constexpr std::string_view kUnauthorized = R"({"error_key":"error.unauthorized"})";
constexpr std::string_view kAuthFailed = R"({"error_key":"error.auth_failed"})";
constexpr std::string_view kRateLimited = R"({"error_key":"error.rate_limited"})";

// Name and password go into the JSON unescaped, so a caller must pass text that is already valid
// inside a JSON string. SixthBadLoginIsRateLimited relies on this: its "erin\\t" reaches the body
// as a backslash and a t, which JSON reads as a tab.
std::string login_body(std::string_view name, std::string_view password) {
  return std::string(R"({"username":")") + std::string(name) + R"(","password":")" +
         std::string(password) + R"("})";
}

class AuthTest : public ApiTest {};

// The login answer repeats the name as it was sent, spaces included, while /auth/me gives the
// stored "Alice". The name is thus trimmed for the lookup only.
TEST_F(AuthTest, LoginMeLogout) {
  add_user("Alice", "alice-password", true);
  start();
  const auto answer = post("/api/v1/auth/login", login_body("  Alice ", "alice-password"));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.content_type, "application/json");
  // {"is_admin":true,"session_id":"<32 hex>","username":"  Alice "}
  ASSERT_EQ(answer.body.size(), 87u) << answer.body;
  EXPECT_TRUE(answer.body.starts_with(R"({"is_admin":true,"session_id":")"));
  EXPECT_TRUE(answer.body.ends_with(R"(","username":"  Alice "})"));
  // The text before the token is 31 characters, the token 32 and the text after it 24, which makes
  // the 87 checked above. A change to the fields or the name moves these numbers.
  const auto token = answer.body.substr(31, 32);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Characters 12 and 16 are where a random UUID written without hyphens has its version digit 4
  // and its variant digit, one of 8, 9, a and b.
  EXPECT_EQ(token[12], '4');
  EXPECT_NE(std::string_view("89ab").find(token[16]), std::string_view::npos);
  // Only the digest is stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE id = '" +
                  storage::token_hash_hex(token).hex() + "'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE id = '" + token + "'"), 0);

  auto me = get("/api/v1/auth/me", token);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body, R"({"is_admin":true,"single_user":false,"username":"Alice"})");

  // A second session stays valid when the first ends.
  const auto second = login("Alice", "alice-password");
  // With equal tokens the logout below would end both sessions, and the last check would say
  // nothing.
  ASSERT_NE(second, token);
  EXPECT_EQ(post("/api/v1/auth/logout", "", token).body, R"({"status":"logged_out"})");
  me = get("/api/v1/auth/me", token);
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.body, kUnauthorized);
  EXPECT_EQ(get("/api/v1/auth/me", second).status, 200);
}

TEST_F(AuthTest, FailedLoginsLookAlike) {
  add_user("bob", "bob-password", false);
  const auto inactive = add_user("carol", "carol-password", false);
  exec("UPDATE users SET active = 0 WHERE id = '" + inactive + "'");
  exec("UPDATE users SET password_hash = 'not a phc string' WHERE username = 'bob'");
  add_user("dave", "dave-password", false);
  start();
  struct Case {
    std::string_view name, password;
  };
  // Four rows count against the name "dave", since the limiter ignores case. The sixth failure for
  // one name is answered 429, so two more rows for dave would break the loop's 401.
  const Case cases[] = {
      {"nobody", "whatever-pw"},    // no such user
      {"carol", "carol-password"},  // inactive
      {"bob", "bob-password"},      // stored hash unreadable
      {"dave", "wrong-password"},   // wrong password
      {"dave", " dave-password "},  // passwords are not trimmed
      {"DAVE", "dave-password"},    // the name compares exactly
      {"dave", ""},                 // empty password
      {"   ", "anything"},          // white space only: the empty name
  };
  for (const auto& c : cases) {
    const auto answer = post("/api/v1/auth/login", login_body(c.name, c.password));
    EXPECT_EQ(answer.status, 401) << c.name;
    EXPECT_EQ(answer.body, kAuthFailed) << c.name;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
}

TEST_F(AuthTest, SixthBadLoginIsRateLimited) {
  add_user("Erin", "erin-password", false);
  start();
  // Case and surrounding white space share one count.
  const std::string_view names[] = {"erin", "ERIN", " Erin ", "erin\\t", "Erin"};
  for (const auto name : names) {
    EXPECT_EQ(post("/api/v1/auth/login", login_body(name, "wrong-password")).status, 401);
  }
  // The password is right this time, so the 429 shows that a correct password does not get past a
  // full count.
  const auto sixth = post("/api/v1/auth/login", login_body("Erin", "erin-password"));
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(sixth.body, kRateLimited);
  // Another name has its own count.
  EXPECT_EQ(post("/api/v1/auth/login", login_body("frank", "x")).status, 401);
}

// If the successful login did not clear the count, the four failures before it would add up with
// those after it, and the second attempt of the loop would already be the sixth and get 429.
TEST_F(AuthTest, SuccessfulLoginClearsTheCount) {
  add_user("gina", "gina-password", false);
  start();
  for (int i = 0; i < 4; ++i) post("/api/v1/auth/login", login_body("gina", "wrong-password"));
  login("gina", "gina-password");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(post("/api/v1/auth/login", login_body("gina", "wrong-password")).status, 401);
  }
  EXPECT_EQ(post("/api/v1/auth/login", login_body("gina", "wrong-password")).status, 429);
}

TEST_F(AuthTest, SessionLifetimeFromTheSetting) {
  add_user("hank", "hank-password", false);
  exec(
      "INSERT INTO settings (company_id, key, value) VALUES ('default', "
      "'session_duration_hours', '0')");
  start();
  // A lifetime of zero gives a session that has expired when it is written.
  const auto token = login("hank", "hank-password");
  EXPECT_EQ(get("/api/v1/auth/me", token).status, 401);
}

// One sign and then digits are read. Everything else gives the default of 24: a sign alone, a
// fraction, white space on either side, two signs, or a number too large for 64 bits.
TEST(SessionHours, ParsesSignedWholeNumbersOnly) {
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"24", 24},
      {"+5", 5},
      {"-3", -3},
      {"0", 0},
      {"", 24},
      {"+", 24},
      {"-", 24},
      {"1.5", 24},
      {" 5", 24},
      {"5 ", 24},
      {"abc", 24},
      {"+-1", 24},
      {"99999999999999999999", 24},
  };
  for (const auto& [text, hours] : cases) EXPECT_EQ(parse_session_hours(text), hours) << text;
}

TEST(LoginLimiterKey, TrimsAndLowerCasesUnicode) {
  // The no-break space in front and the ideographic space at the end are not ASCII, so trimming by
  // ASCII white space would leave them in the key.
  EXPECT_EQ(login_limiter_key(" \u00A0ALICE\u3000"), "alice");
  EXPECT_EQ(login_limiter_key("\u00C9MILE"), "\u00E9mile");
  // Final sigma.
  EXPECT_EQ(login_limiter_key("\u039F\u03A3"), "\u03BF\u03C2");
  // Names of white space only come down to the same empty key.
  EXPECT_EQ(login_limiter_key("   "), "");
}

TEST_F(AuthTest, SessionCheck) {
  const auto user = add_user("ivy", "ivy-password", false);
  start();
  const auto token = login("ivy", "ivy-password");
  struct Case {
    std::string_view method, path;
    std::optional<std::string_view> token;
    int status;
  };
  // The token has to stay valid through the whole table and after it. The logout row therefore
  // carries no token and ends no session.
  const Case cases[] = {
      {"GET", "/api/v1/health", std::nullopt, 200},
      {"GET", "/api/v1/auth/mode", std::nullopt, 200},
      {"DELETE", "/api/v1/health", std::nullopt, 405},  // exempt, then 405
      {"GET", "/api/v1/auth/me", std::nullopt, 401},
      {"POST", "/api/v1/auth/logout", std::nullopt, 401},
      {"GET", "/api/v1/companies", std::nullopt, 401},
      {"DELETE", "/api/v1/companies", std::nullopt, 401},  // the layer before 405
      {"DELETE", "/api/v1/companies", token, 405},
      {"GET", "/api/v1/companies", "", 401},
      {"GET", "/api/v1/companies", "not-a-session", 401},
      {"GET", "/api/v1/companies", token, 200},
      // Unrouted paths go to the static files without a session check.
      {"GET", "/api/v1/nothing-here", std::nullopt, 404},
      {"GET", "/api/v1/health/", token, 404},
      {"GET", "/", std::nullopt, 200},
  };
  for (const auto& c : cases) {
    const auto answer = request(c.method, c.path, c.token);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    if (c.status == 401) {
      EXPECT_EQ(answer.body, kUnauthorized) << c.path;
    }
  }
  // A deactivated user's sessions stop at once.
  exec("UPDATE users SET active = 0 WHERE id = '" + user + "'");
  // The same request with the same token got 200 in the table, so the 401 comes from the
  // deactivation. The user is looked at on each check, not just at login.
  EXPECT_EQ(get("/api/v1/companies", token).status, 401);
}

// The test adds no user and does not log in, yet the routes that need a session or list the users
// answer 200.
TEST_F(AuthTest, ModeAndSingleUser) {
  start(true);
  EXPECT_EQ(get("/api/v1/auth/mode").body, R"({"single_user":true})");
  EXPECT_EQ(get("/api/v1/auth/me").body,
            R"({"is_admin":true,"single_user":true,"username":"kiosk"})");
  // The token belongs to no session, and logout still reports success.
  EXPECT_EQ(post("/api/v1/auth/logout", "", "no-session").body, R"({"status":"logged_out"})");
  EXPECT_EQ(get("/api/v1/companies").status, 200);
  EXPECT_EQ(get("/api/v1/users").status, 200);
}

}  // namespace
}  // namespace brevano::api
