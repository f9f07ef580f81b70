// Users administration over HTTP: the administrator check, creation, changes
// with the last-administrator and self rules, deletion and new passwords.
#include <gtest/gtest.h>

#include <future>

#include "api_fixture.hpp"

namespace brevano::api {
namespace {

using testing::ApiTest;

// Compared with the whole body, so a refusal that carried even one more field would fail the test.
constexpr std::string_view kForbidden = R"({"error_key":"error.forbidden"})";

// Builds the same one-field body for a given key: error("error.not_found") gives
// {"error_key":"error.not_found"}. The key goes in unescaped, so it must hold no quote or
// backslash.
std::string error(std::string_view key) {
  return R"({"error_key":")" + std::string(key) + R"("})";
}

class UsersTest : public ApiTest {
 protected:
  // Cuts the id out by position instead of parsing: the opening {"id":" takes 7 characters, the id
  // 32 and the rest 21, which makes the 60 checked here. Tests also call it without using the
  // result, just to assert that a creation succeeded. The two checks don't stop the test, and
  // substr throws when the body is shorter than 7 characters.
  std::string created_id(const testing::Answer& answer) {
    EXPECT_EQ(answer.status, 200) << answer.body;
    // {"id":"<32 hex>","status":"created"}
    EXPECT_EQ(answer.body.size(), 60u) << answer.body;
    return answer.body.substr(7, 32);
  }
};

// Sends each administration request with the clerk's token, which is valid but lacks the right, so
// the expected answer is 403 and not 401.
TEST_F(UsersTest, AdministratorsOnly) {
  start_signed_in();
  struct Case {
    std::string method, path, body;
  };
  // The target is an existing user, so a 403 can't be mistaken for an answer about an unknown id.
  const std::string user_path = "/api/v1/users/" + admin_id_;
  const Case cases[] = {
      {"GET", "/api/v1/users", ""},
      {"POST", "/api/v1/users", R"({"username":"x","password":"12345678"})"},
      {"PUT", user_path, "{}"},
      {"DELETE", user_path, ""},
      {"POST", user_path + "/password", R"({"password":"12345678"})"},
      {"GET", "/api/v1/api-keys", ""},
      {"POST", "/api/v1/api-keys", "{}"},
      {"DELETE", "/api/v1/api-keys/abc", ""},
      {"POST", "/api/v1/companies", R"({"name":"Acme"})"},
  };
  for (const auto& c : cases) {
    // GET and DELETE go out through the overload without a body; the other methods pass theirs
    // along, even when it is only {}.
    const auto answer = c.method == "GET" || c.method == "DELETE"
                            ? request(c.method, c.path, clerk_)
                            : request(c.method, c.path, clerk_, c.body);
    EXPECT_EQ(answer.status, 403) << c.method << " " << c.path;
    EXPECT_EQ(answer.body, kForbidden) << c.method << " " << c.path;
  }
  // A malformed body is refused before the administrator check.
  const auto malformed = post("/api/v1/users", R"({"username":"x"})", clerk_);
  // The password is missing here, so parsing fails with 422 although the sender is the clerk. The
  // POST in the table has both fields and therefore gets as far as the 403.
  EXPECT_EQ(malformed.status, 422);
  // Root and the clerk are still the only accounts: none of the refused creations left a row
  // behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 2);
}

// Creates three users, tries four bodies that must be refused, then compares the complete list.
// Anna's password is four characters long but eight bytes in UTF-8, and it is accepted, so the
// minimum of eight counts bytes.
TEST_F(UsersTest, CreateAndList) {
  start_signed_in();
  const auto id = created_id(post(
      "/api/v1/users",
      R"({"username":"  Zed  ","password":"12345678","email":"  z@example.com ","is_admin":true})",
      admin_));
  // Names differ by case: "zed" is accepted next to "Zed". Eight spaces pass as a password because
  // passwords aren't trimmed, while an email of only spaces is stored as null.
  created_id(
      post("/api/v1/users", R"({"username":"zed","password":"        ","email":"  "})", admin_));
  // Array form: username, password, email, is_admin.
  created_id(post("/api/v1/users", R"(["Anna","\u00e4\u00e4\u00e4\u00e4"])", admin_));

  struct Case {
    std::string_view body;
    int status;
    std::string_view answer;
  };
  // The rows also fix the order of the checks. A blank name with the password "1" reports the
  // name, so the name is checked before the password. "Zed" collides with the user sent as "  Zed
  // ", because the name was trimmed before it was stored. A null is_admin is a type error and not
  // the same as leaving the field out; column 55 is the last letter of that null.
  const Case refused[] = {
      {R"({"username":"Zed","password":"12345678"})", 409,
       R"({"error_key":"error.already_exists"})"},
      {R"({"username":" \t","password":"1"})", 400, R"({"error_key":"error.user.name_required"})"},
      {R"({"username":"new","password":"1234567"})", 400,
       R"({"error_key":"error.user.password_weak"})"},
      {R"({"username":"new","password":"12345678","is_admin":null})", 422,
       "Failed to deserialize the JSON body into the target type: is_admin: invalid type: null, "
       "expected a boolean at line 1 column 55"},
  };
  for (const auto& c : refused) {
    const auto answer = post("/api/v1/users", c.body, admin_);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }

  const auto list = get("/api/v1/users", admin_);
  EXPECT_EQ(list.status, 200);
  // Users are sorted by name in byte order, capitals first: Anna, Zed, clerk, root, zed. The keys
  // of each item are in alphabetical order, and since the comparison is on text, a change in
  // either order fails the test.
  const std::string expected = R"({"items":[)"
                               R"({"active":true,"email":null,"id":")" +
                               id_of("Anna") +
                               R"(","is_admin":false,"username":"Anna"},)"
                               R"({"active":true,"email":"z@example.com","id":")" +
                               id +
                               R"(","is_admin":true,"username":"Zed"},)"
                               R"({"active":true,"email":null,"id":")" +
                               clerk_id_ +
                               R"(","is_admin":false,"username":"clerk"},)"
                               R"({"active":true,"email":null,"id":")" +
                               admin_id_ +
                               R"(","is_admin":true,"username":"root"},)"
                               R"({"active":true,"email":null,"id":")" +
                               id_of("zed") + R"(","is_admin":false,"username":"zed"}]})";
  EXPECT_EQ(list.body, expected);
  // The new user signs in with the password as sent.
  EXPECT_FALSE(login("zed", "        ").empty());
}

// Walks through one shared state, so the order of the steps matters: the emails first, then a
// table that leaves everybody's rights as they were, and last the handover of the administrator's
// right from root to the clerk.
TEST_F(UsersTest, ChangeDemoteAndLastAdministrator) {
  start_signed_in();
  const std::string clerk_path = "/api/v1/users/" + clerk_id_;
  const std::string root_path = "/api/v1/users/" + admin_id_;

  EXPECT_EQ(put(clerk_path, R"({"email":" c@example.com "})", admin_).body,
            R"({"status":"updated"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email = 'c@example.com'"), 1);
  put(clerk_path, R"({"email":null})", admin_);  // null keeps it
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email = 'c@example.com'"), 1);
  put(clerk_path, R"({"email":" "})", admin_);  // blank clears it
  // Root has no email either, so clearing the clerk's brings the count to 2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email IS NULL"), 2);

  struct Case {
    std::string path, body;
    int status;
    std::string answer;
  };
  // Root is the sender of every row. The self rule only meets changes that take something away:
  // setting is_admin to true on oneself is accepted. The empty array is the array form with no
  // fields given and changes nothing, like {}. In the last row, column 14 is the closing quote of
  // "no".
  const Case cases[] = {
      {root_path, R"({"is_admin":false})", 400, error("error.user.self_change")},
      {root_path, R"({"active":false})", 400, error("error.user.self_change")},
      {root_path, R"({"is_admin":true})", 200, R"({"status":"updated"})"},
      {"/api/v1/users/nobody", "{}", 404, error("error.not_found")},
      {clerk_path, "[]", 200, R"({"status":"updated"})"},
      {clerk_path, R"({"is_admin":false})", 200, R"({"status":"updated"})"},  // no-op
      {clerk_path, R"({"active":"no"})", 422,
       "Failed to deserialize the JSON body into the target type: active: invalid type: string "
       "\"no\", expected a boolean at line 1 column 14"},
  };
  for (const auto& c : cases) {
    const auto answer = put(c.path, c.body, admin_);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.path << " " << c.body;
  }

  // Promote the clerk; then the clerk may demote root, and root is no
  // longer an administrator.
  EXPECT_EQ(put(clerk_path, R"({"is_admin":true})", admin_).status, 200);
  // Uses the token the clerk got before the promotion, so the right is looked up for each request
  // and not fixed at login.
  EXPECT_EQ(put(root_path, R"({"is_admin":false})", clerk_).status, 200);
  // 403 and not 401: root's session survives the demotion, only the right is gone.
  EXPECT_EQ(get("/api/v1/users", admin_).status, 403);
  // The clerk is now the last administrator: demoting or deactivating fails.
  const auto self = put(clerk_path, R"({"is_admin":false})", clerk_);
  // Both rules apply to this request, since the clerk is the sender and also the last
  // administrator. The self rule is the one reported.
  EXPECT_EQ(self.body, error("error.user.self_change"));
  // The right is a row in user_groups: the promotion added the clerk's, the demotion removed
  // root's, and the refused change left the clerk's in place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups"), 1);
}

// Requests go without a token here, so there is no signed-in user to compare with the target.
// Root's own demotion, answered with the self rule in the test above, now reaches the
// last-administrator rule.
TEST_F(UsersTest, LastAdministratorInSingleUserMode) {
  start_signed_in(true);
  const std::string root_path = "/api/v1/users/" + admin_id_;
  const auto inactive_admin = add_user("olga", "olga-password", true);
  // Olga keeps the administrator's right but is inactive, so root remains the only active
  // administrator.
  exec("UPDATE users SET active = 0 WHERE id = '" + inactive_admin + "'");
  const std::string olga_path = "/api/v1/users/" + inactive_admin;
  const std::pair<std::string, std::string> cases[] = {
      {root_path, R"({"is_admin":false})"},
      {root_path, R"({"active":false})"},
      {olga_path, R"({"is_admin":false})"},
      {olga_path, R"({"active":false})"},
  };
  // Every change is refused, so each row starts from the same state. The rule covers olga too,
  // although root would remain after a change to her.
  for (const auto& [path, body] : cases) {
    const auto answer = put(path, body);
    EXPECT_EQ(answer.status, 400) << path << body;
    EXPECT_EQ(answer.body, error("error.user.last_admin")) << path << body;
  }
  EXPECT_EQ(del(olga_path).body, error("error.user.last_admin"));
  EXPECT_EQ(del(root_path).body, error("error.user.last_admin"));
  // With a second active administrator the demotion goes through.
  const auto second = add_user("paul", "paul-password", true);
  // Paul is active and stays behind as administrator. That makes him the last one, so his
  // deactivation is refused next; inactive olga doesn't count as a replacement.
  EXPECT_EQ(put(root_path, R"({"is_admin":false})").status, 200);
  EXPECT_EQ(put("/api/v1/users/" + second, R"({"active":false})").body,
            error("error.user.last_admin"));
}

// Two administrators, each removing the other's right at the same moment:
// one change goes through, the other meets the last-administrator rule.
TEST_F(UsersTest, ConcurrentChangesLeaveOneAdministrator) {
  start_signed_in();
  const auto other_id = add_user("second", "second-password", true);
  // The second administrator needs a session of its own, so that each request targets the other
  // user and the self rule stays out of play.
  const auto other = login("second", "second-password");
  struct Case {
    std::string_view name;
    std::string method;
    std::string body;
  };
  const Case cases[] = {
      {"demote", "PUT", R"({"is_admin":false})"},
      {"deactivate", "PUT", R"({"active":false})"},
      {"delete", "DELETE", ""},
  };
  for (const auto& c : cases) {
    // Which request wins depends on timing, so each kind of change is repeated to meet more than
    // one interleaving.
    for (int trial = 0; trial < 5; ++trial) {
      SCOPED_TRACE(std::string(c.name) + " trial " + std::to_string(trial));
      // Starts one request on its own thread. The async policy is essential: with the default one
      // the call could be deferred until get(), and the two requests would run one after the
      // other. Token and target are copied into the task; c is held by reference, which is fine
      // because both results are collected within the same loop round.
      auto change = [&](const std::string& token, const std::string& target) {
        return std::async(std::launch::async, [&, token, target] {
          const auto path = "/api/v1/users/" + target;
          return c.method == "DELETE" ? request("DELETE", path, token)
                                      : request(c.method, path, token, c.body);
        });
      };
      // Both futures are kept in variables before either get(). A discarded future from std::async
      // waits in its destructor, which would finish the first request before the second began.
      auto first = change(admin_, other_id);
      auto second = change(other, admin_id_);
      // The loser meets the rule (400), or, when the winner was quicker, no
      // longer passes the session or administrator check (401, 403).
      const int succeeded = (first.get().status == 200) + (second.get().status == 200);
      // A sum of 2 would mean that both rights were removed, 0 that the two requests blocked each
      // other.
      EXPECT_EQ(succeeded, 1);
      // The join with users is needed because an inactive user can still hold the group row, as
      // olga does above.
      EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups ug JOIN users u ON u.id = ug.user_id "
                      "WHERE ug.group_id = 'admin' AND u.active = 1"),
                1);
      if (c.name == "delete") break;  // the deleted one cannot come back with its id
      // Both administrators again for the next trial.
      exec("UPDATE users SET active = 1");
      // The test doesn't know who lost, so it restores both; OR IGNORE passes over the row that is
      // still there.
      exec(
          "INSERT OR IGNORE INTO user_groups (user_id, group_id) SELECT id, 'admin' FROM users "
          "WHERE username IN ('root', 'second')");
    }
  }
}

TEST_F(UsersTest, DeleteAndPassword) {
  start_signed_in();
  const std::string clerk_path = "/api/v1/users/" + clerk_id_;
  // Root is also the only administrator here, yet the answer names the self rule, so that one is
  // checked first.
  EXPECT_EQ(del("/api/v1/users/" + admin_id_, admin_).body, error("error.user.self_delete"));
  EXPECT_EQ(del("/api/v1/users/nobody", admin_).body, error("error.not_found"));

  // A new password leaves the sessions working.
  EXPECT_EQ(post(clerk_path + "/password", R"({"password":"1234567"})", admin_).body,
            error("error.user.password_weak"));
  // The password "1" is too weak as well, but the answer is not_found: the user is looked up
  // before the password is judged.
  EXPECT_EQ(post("/api/v1/users/nobody/password", R"({"password":"1"})", admin_).body,
            error("error.not_found"));
  EXPECT_EQ(post(clerk_path + "/password", R"({"password":"new-clerk-pw"})", admin_).body,
            R"({"status":"password_reset"})");
  EXPECT_EQ(get("/api/v1/auth/me", clerk_).status, 200);
  EXPECT_FALSE(login("clerk", "new-clerk-pw").empty());

  EXPECT_EQ(del(clerk_path, admin_).body, R"({"status":"deleted"})");
  EXPECT_EQ(get("/api/v1/auth/me", clerk_).status, 401);
  // The 401 alone could come from the missing user; this shows that the session rows are gone too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE user_id = '" + clerk_id_ + "'"), 0);
  // The name is free again.
  created_id(post("/api/v1/users", R"({"username":"clerk","password":"12345678"})", admin_));
}

}  // namespace
}  // namespace brevano::api
