// The heavy-request layer with its two rules (what is heavy, whose budget it
// counts against) and the administrator check, called directly on requests
// that the test builds; and the heavy routes of the built router.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "api/access.hpp"
#include "api/integration/api_key.hpp"
#include "api/router.hpp"
#include "api_fixture.hpp"
#include "storage/shares.hpp"

namespace brevano::api {
namespace {

using testing::ApiTest;

class AccessTest : public ApiTest {
 protected:
  http::Request heavy(std::string_view path, std::optional<std::string_view> token,
                      std::string_view method = "GET") {
    http::Request request;
    request.method = method;
    request.path = path;
    if (token) request.headers.add("x-session-id", std::string(*token));
    return request;
  }
  bool refused(const http::Request& request) {
    const auto answer = limit_heavy_requests(*state_, request);
    if (answer) {
      EXPECT_EQ(answer->status, 429);
      EXPECT_EQ(answer->body, R"({"error_key":"error.rate_limited"})");
      // No other header: no retry hint.
      EXPECT_EQ(answer->headers.get("Content-Type"), "application/json");
      EXPECT_EQ(answer->headers.size(), 1u);
    }
    return answer.has_value();
  }
  // A live share link of that token, to a document of the same id (which
  // need not exist: the limit does not load it).
  void live_share(std::string_view token) {
    ASSERT_TRUE(storage::put_share(*pool_, token, "default", token,
                                   std::chrono::system_clock::now(), std::nullopt));
  }
};

TEST_F(AccessTest, HeavyRequestsCountedPerLiveSession) {
  add_user("root", "root-password", true);
  add_user("clerk", "clerk-password", false);
  start(false, 2);
  const auto root = login("root", "root-password");
  const auto clerk = login("clerk", "clerk-password");
  live_share("abc");
  live_share("xyz");

  // Not heavy: never counted.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(refused(heavy("/api/v1/invoices/1/pdf", root)));
  // Each live session has its own budget of two.
  EXPECT_FALSE(refused(heavy("/api/v1/export/invoices.csv", root)));
  EXPECT_FALSE(refused(heavy("/api/v1/catalog/export.csv", root)));
  EXPECT_TRUE(refused(heavy("/api/v1/export/relations.csv", root)));
  EXPECT_FALSE(refused(heavy("/api/v1/bankimport", clerk, "POST")));
  EXPECT_FALSE(refused(heavy("/api/v1/bulk/email", clerk, "POST")));
  EXPECT_TRUE(refused(heavy("/api/v1/bulk/email", clerk, "POST")));

  // Headers that name no live session share the anonymous budget: made-up
  // tokens do not earn fresh ones.
  EXPECT_FALSE(refused(heavy("/api/v1/export/invoices.csv", "made-up-1")));
  EXPECT_FALSE(refused(heavy("/api/v1/export/invoices.csv", "made-up-2")));
  EXPECT_TRUE(refused(heavy("/api/v1/export/invoices.csv", "made-up-3")));
  EXPECT_TRUE(refused(heavy("/api/v1/export/invoices.csv", std::nullopt)));
  // Share tokens of public documents are counted apart.
  EXPECT_FALSE(refused(heavy("/api/v1/public/doc/abc/pdf", "made-up-4")));
  EXPECT_FALSE(refused(heavy("/api/v1/public/doc/abc/pdf", std::nullopt)));
  EXPECT_TRUE(refused(heavy("/api/v1/public/doc/abc/pdf", std::nullopt)));
  EXPECT_FALSE(refused(heavy("/api/v1/public/doc/xyz/pdf", std::nullopt)));
}

// A share link's budget is its token as the routes read it: spelling it
// with percent escapes does not make it another link.
TEST_F(AccessTest, AnEncodedTokenSharesItsLinksBudget) {
  start(false, 2);
  live_share("abc7");
  EXPECT_FALSE(refused(heavy("/api/v1/public/doc/abc7/pdf", std::nullopt)));
  EXPECT_FALSE(refused(heavy("/api/v1/public/doc/abc7/pay", std::nullopt, "POST")));
  for (std::string_view encoded : {"abc%37", "%61bc7", "%61%62%63%37", "abc7"}) {
    for (std::string_view action : {"/pdf", "/pay"}) {
      const auto path = "/api/v1/public/doc/" + std::string(encoded) + std::string(action);
      EXPECT_TRUE(refused(heavy(path, std::nullopt, "POST"))) << path;
    }
  }
  EXPECT_EQ(state_->heavy_limiter->key_count(), 1u);
}

// Only a token that names a live link has a budget: any other is answered
// by its route (404) and leaves nothing in the limiter, so a flood of
// made-up tokens costs no memory; nor is it counted under "kiosk", whose
// budget the session-less exports keep.
TEST_F(AccessTest, MadeUpTokensAreNotCounted) {
  start(false, 2);
  live_share("live");
  ASSERT_TRUE(storage::put_share(*pool_, "expired", "default", "old",
                                 std::chrono::system_clock::now() - std::chrono::hours(48),
                                 "2000-01-01T00:00:00+00:00"));
  for (int i = 0; i < 50; ++i) {
    for (const auto& token : {"made-up-" + std::to_string(i), std::string("expired"),
                              std::string("LIVE"), std::string("live%20")}) {
      EXPECT_FALSE(refused(heavy("/api/v1/public/doc/" + token + "/pdf", std::nullopt)));
      EXPECT_FALSE(refused(heavy("/api/v1/public/doc/" + token + "/pay", "not-a-session", "POST")));
    }
  }
  EXPECT_EQ(state_->heavy_limiter->key_count(), 0u);
  // The anonymous budget is whole.
  EXPECT_FALSE(refused(heavy("/api/v1/export/invoices.csv", std::nullopt)));
  EXPECT_FALSE(refused(heavy("/api/v1/export/invoices.csv", std::nullopt)));
  EXPECT_TRUE(refused(heavy("/api/v1/export/invoices.csv", std::nullopt)));
  // A live link is counted as before.
  EXPECT_FALSE(refused(heavy("/api/v1/public/doc/live/pdf", std::nullopt)));
  EXPECT_FALSE(refused(heavy("/api/v1/public/doc/live/pdf", std::nullopt)));
  EXPECT_TRUE(refused(heavy("/api/v1/public/doc/live/pdf", std::nullopt)));
  EXPECT_EQ(state_->heavy_limiter->key_count(), 2u);  // "kiosk" and the link
}

TEST(HeavyRequests, Table) {
  struct Case {
    std::string_view method;
    std::string_view path;
    bool heavy;
  };
  const Case cases[] = {
      {"GET", "/api/v1/public/doc/abc/pdf", true},
      {"GET", "/api/v1/public/doc/abc", false},
      {"POST", "/api/v1/public/doc/abc/pay", true},
      {"GET", "/api/v1/public/doc/abc/pay", true},
      {"POST", "/api/v1/public/doc/abc/accept", false},
      {"POST", "/api/v1/invoices/7/pay", false},
      {"GET", "/api/v1/export/invoices.csv", true},
      {"POST", "/api/v1/export/invoices.zip", true},
      {"DELETE", "/api/v1/export/", true},
      {"GET", "/api/v1/catalog/export.csv", true},
      {"GET", "/anything.csv", true},
      {"POST", "/api/v1/bulk/email", true},
      {"GET", "/api/v1/bulk/email", false},
      {"post", "/api/v1/bulk/email", false},
      {"POST", "/api/v1/bankimport", true},
      {"GET", "/api/v1/bankimport/entries", false},
      {"POST", "/api/v1/bankimport/entries", false},
      {"POST", "/api/v1/relations/7/check-vat", true},
      {"POST", "/api/v1/invoices/7/peppol", true},
      {"POST", "/x/send-peppol", true},
      {"GET", "/api/v1/invoices/7/pdf", false},
      {"POST", "/api/v1/catalog/import", false},
      {"POST", "/api/v1/invoices/7/email", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_heavy_request(c.method, c.path), c.heavy) << c.method << " " << c.path;
  }
}

TEST(HeavyRequests, LimiterKey) {
  http::Headers with_session;
  with_session.add("x-session-id", "tok");
  http::Headers binary_session;
  binary_session.add("x-session-id", "t\x01k");
  http::Headers empty_session;
  empty_session.add("x-session-id", "");
  const http::Headers none;
  const std::string_view pdf = "/api/v1/public/doc/abc123/pdf";

  EXPECT_EQ(limiter_key(with_session, pdf, true), "s:tok");
  EXPECT_EQ(limiter_key(with_session, pdf, false), "t:abc123");  // header names no live session
  EXPECT_EQ(limiter_key(none, pdf, false), "t:abc123");
  EXPECT_EQ(limiter_key(binary_session, pdf, true), "t:abc123");
  // The token as the route reads it, percent-decoded.
  EXPECT_EQ(limiter_key(none, "/api/v1/public/doc/%61bc12%33/pdf", false), "t:abc123");
  EXPECT_EQ(limiter_key(none, "/api/v1/public/doc/a%2Fb/pay", false), "t:a/b");
  EXPECT_EQ(limiter_key(empty_session, "/api/v1/export/x.csv", true), "kiosk");
  EXPECT_EQ(limiter_key(none, "/api/v1/public/doc/", false), "kiosk");
  EXPECT_EQ(limiter_key(none, "/api/v1/public/doc//pdf", false), "kiosk");
  EXPECT_EQ(limiter_key(none, "/api/v1/export/invoices.csv", false), "kiosk");
}

// The routes of the built router whose requests the limit counts: exactly
// those that the heavy rule names by method and path.
TEST_F(AccessTest, HeavyRoutesOfTheRouter) {
  start();
  const std::set<std::string> heavy_routes = {
      "GET /api/v1/public/doc/:token/pdf", "POST /api/v1/public/doc/:token/pay",
      "GET /api/v1/export/invoices.csv",   "GET /api/v1/export/relations.csv",
      "POST /api/v1/export/invoices.zip",  "GET /api/v1/catalog/export.csv",
      "POST /api/v1/bulk/email",           "POST /api/v1/bulk/book-in-ledger",
      "POST /api/v1/bankimport",           "POST /api/v1/relations/:id/check-vat",
      "POST /api/v1/invoices/:id/peppol",
  };
  std::set<std::string> counted;
  const auto router = api_router(state_);
  for (const auto& route : router.method_routes()) {
    const auto name = route.method + " " + route.pattern;
    if (is_heavy_request(route.method, route.pattern)) counted.insert(name);
  }
  EXPECT_EQ(counted, heavy_routes);
}

TEST_F(AccessTest, AdministratorCheck) {
  const auto root_id = add_user("root", "root-password", true);
  add_user("clerk", "clerk-password", false);
  start();
  const auto root = login("root", "root-password");
  const auto clerk = login("clerk", "clerk-password");
  const auto check = [&](std::optional<std::string_view> token) {
    http::Headers headers;
    if (token) headers.add("x-session-id", std::string(*token));
    return require_admin(*state_, headers);
  };
  auto admin = check(root);
  ASSERT_TRUE(admin);
  EXPECT_EQ(*admin, root_id);
  EXPECT_EQ(check(clerk).error(), core::DomainError::access_denied("error.forbidden"));
  EXPECT_EQ(check(std::nullopt).error(), core::DomainError::auth_failed("unauthorized"));
  EXPECT_EQ(check("bad\x01token").error(), core::DomainError::auth_failed("unauthorized"));
  // Membership goes by the group's name, not its id.
  exec("UPDATE groups SET name = 'Staff' WHERE id = 'admin'");
  EXPECT_EQ(check(root).error(), core::DomainError::access_denied("error.forbidden"));
  exec("INSERT INTO groups (id, name) VALUES ('g2', 'Admin')");
  exec(
      "INSERT INTO user_groups (user_id, group_id) SELECT id, 'g2' FROM users WHERE username = "
      "'clerk'");
  EXPECT_TRUE(check(clerk));
}

// The layers admit a caller (so that its body may hold more than the
// strangers' part of the body budget) for a live session, a valid API key,
// and anyone in single-user mode; a login is a stranger's.
TEST_F(AccessTest, LayersAdmitSessionsKeysAndSingleUserMode) {
  start_signed_in();
  const auto root = admin_;
  const auto key = make_key("default");
  AppState single_user = *state_;
  single_user.single_user = true;
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> session;
    std::optional<std::string> authorization;
    const AppState* state;
    bool admitted;
  };
  const Case cases[] = {
      {"a live session", "/api/v1/relations", root, std::nullopt, state_.get(), true},
      {"no session", "/api/v1/relations", std::nullopt, std::nullopt, state_.get(), false},
      {"a made-up session", "/api/v1/relations", "made-up", std::nullopt, state_.get(), false},
      {"a login", "/api/v1/auth/login", std::nullopt, std::nullopt, state_.get(), false},
      {"a login with a live session", "/api/v1/auth/login", root, std::nullopt, state_.get(),
       false},
      {"a valid key", "/api/v1/integration/sales", std::nullopt, bearer(key), state_.get(), true},
      {"a made-up key", "/api/v1/integration/sales", std::nullopt, bearer("qvd_a_b"), state_.get(),
       false},
      {"single-user mode", "/api/v1/auth/login", std::nullopt, std::nullopt, &single_user, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request request;
    request.method = "POST";
    request.path = c.path;
    if (c.session) request.headers.add("x-session-id", *c.session);
    if (c.authorization) request.headers.add("Authorization", *c.authorization);
    (void)require_session(*c.state, request);
    if (c.path.starts_with("/api/v1/integration/")) (void)require_api_key(*c.state, request);
    EXPECT_EQ(request.admitted, c.admitted);
  }
}

}  // namespace
}  // namespace brevano::api
