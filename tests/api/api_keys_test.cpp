// API keys over HTTP: creation with the token shown once, the list, and
// revocation.
#include <gtest/gtest.h>

#include <regex>

#include "api_fixture.hpp"
#include "auth/password.hpp"
#include "storage/api_keys.hpp"

namespace brevano::api {
namespace {

using testing::ApiTest;

// The members stand in the order of the capture groups in create(), which fills them by position.
struct Created {
  std::string id, name, prefix, token;
};

class ApiKeysTest : public ApiTest {
 protected:
  // Creates a key as the administrator and takes the answer apart. The pattern covers the entire
  // body, so an added, missing or reordered field fails the test, and the result is then four
  // empty strings.
  Created create(std::string_view body, std::string_view path = "/api/v1/api-keys") {
    const auto answer = post(path, body, admin_);
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::smatch m;
    const std::regex form(
        R"re(\{"id":"([0-9a-f]{32})","name":"([^"]*)","prefix":"([^"]*)","token":"([^"]*)"\})re");
    if (!std::regex_match(answer.body, m, form)) {
      ADD_FAILURE() << answer.body;
      return {};
    }
    return {m[1], m[2], m[3], m[4]};
  }
};

// Follows one key of the default company from creation to revocation, with a second key under
// `shop` to show that companies are kept apart.
TEST_F(ApiKeysTest, CreatedListedRevokedTwice) {
  start_signed_in();
  const auto first = create(R"({"name":"  Webshop  "})");
  EXPECT_EQ(first.name, "Webshop");
  // "qvd_" + id + "_" + 64 hex digits; the prefix is its first 10
  // characters and an ellipsis.
  ASSERT_EQ(first.token.size(), 101u);
  // The tag's 4 characters and the id's 32 put the separator at 36 and the secret at 37; with its
  // 64 digits that makes 101.
  EXPECT_EQ(first.token.substr(0, 4), "qvd_");
  EXPECT_EQ(first.token.substr(4, 32), first.id);
  EXPECT_EQ(first.token[36], '_');
  EXPECT_TRUE(std::regex_match(first.token.substr(37), std::regex("[0-9a-f]{64}")));
  // Ten characters are the tag and the first six digits of the id, so the prefix reveals nothing
  // of the secret.
  EXPECT_EQ(first.prefix, first.token.substr(0, 10) + "\u2026");

  // Only the secret's hash is stored.
  auto hash = pool_->fetch_one(
      "SELECT hash FROM api_keys WHERE id = ?1", [](storage::Row& r) { return r.text_at(0); },
      first.id);
  ASSERT_TRUE(hash);
  // Each fallback is the opposite of the expected value, so a verification that returns an error
  // fails the test too.
  EXPECT_EQ(auth::verify_password(first.token.substr(37), *hash).value_or(false), true);
  EXPECT_EQ(auth::verify_password(first.token, *hash).value_or(true), false);

  // Created a moment later, listed first.
  const auto second = create(R"(["  shop ", "Register"])");
  // The array form is read by position, company first and then name, and the company is trimmed to
  // `shop`.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_keys WHERE company_id = 'shop'"), 1);
  const auto third = create(R"({"company_id":null,"name":"Till"})");
  ASSERT_NE(third.id, first.id);

  const auto list = get("/api/v1/api-keys", admin_);
  ASSERT_EQ(list.status, 200);
  const std::regex row(
      R"re(\{"created_at":"[^"]+","id":"([0-9a-f]{32})","last_used_at":null,"name":"([^"]+)",)re"
      R"re("prefix":"[^"]+","revoked":false\})re");
  // Drops the 10 characters of `{"items":[` and the closing `]}`, 12 in all, leaving the objects
  // joined by commas.
  const std::string rows = list.body.substr(10, list.body.size() - 12);
  const auto comma = rows.find("},{");
  ASSERT_NE(comma, std::string::npos) << list.body;
  const std::string newest = rows.substr(0, comma + 1);
  // For `{A},{B}` the match is at 2, giving `{A}` and, from 4, `{B}`. A third object would stay in
  // this part and fail the row pattern, so the key of `shop` is shown to be absent.
  const std::string oldest = rows.substr(comma + 2);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(newest, m, row)) << list.body;
  EXPECT_EQ(m[1], third.id);
  ASSERT_TRUE(std::regex_match(oldest, m, row)) << list.body;
  EXPECT_EQ(m[1], first.id);
  // The prefix in the list already holds the start of the token, so the search needs the full id
  // and separator.
  EXPECT_EQ(list.body.find("qvd_" + first.id + "_"), std::string::npos);
  EXPECT_TRUE(list.body.starts_with(R"({"items":[{)"));

  // Revoking twice answers the same; the key stays listed as revoked.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(del("/api/v1/api-keys/" + first.id, admin_).body, R"({"status":"revoked"})");
  }
  EXPECT_NE(get("/api/v1/api-keys?company_id=default", admin_).body.find(R"("revoked":true)"),
            std::string::npos);
  // A revoked key is not an error: the call succeeds but names no company.
  auto company = storage::authenticate_api_key(*pool_, first.id, first.token.substr(37));
  ASSERT_TRUE(company);
  EXPECT_FALSE(company->has_value());

  // Another company's key, or an unknown id, is not found.
  const std::pair<std::string, std::string_view> missing[] = {
      {"/api/v1/api-keys/" + second.id, "default"},
      {"/api/v1/api-keys/" + second.id + "?company_id=other", "other"},
      {"/api/v1/api-keys/unknown?company_id=%20shop%20", "shop"},
  };
  for (const auto& [path, company_name] : missing) {
    const auto answer = del(path, admin_);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body, R"({"error_key":"error.not_found"})") << path;
  }
  // The same id succeeds under its own company, so the 404s above came from the company and left
  // the key in place.
  EXPECT_EQ(del("/api/v1/api-keys/" + second.id + "?company_id=%20shop", admin_).status, 200);
  EXPECT_EQ(get("/api/v1/api-keys?company_id=none", admin_).body, R"({"items":[]})");
}

TEST_F(ApiKeysTest, NameRequired) {
  start_signed_in();
  struct Case {
    std::string_view body;
    int status;
    std::string_view answer;
  };
  // A missing, blank or null name reaches the name check and gets 400; an array that is too short
  // fails while the body is being decoded and gets 422 with plain text.
  const Case cases[] = {
      {"{}", 400, R"({"error_key":"error.apikey.name_required"})"},
      {R"({"name":"   "})", 400, R"({"error_key":"error.apikey.name_required"})"},
      {"[null,null]", 400, R"({"error_key":"error.apikey.name_required"})"},
      {"[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 0, expected "
       "struct CreateBody with 2 elements at line 1 column 2"},
  };
  for (const auto& c : cases) {
    const auto answer = post("/api/v1/api-keys", c.body, admin_);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  // A company in the query string of the POST is not read.
  create(R"({"name":"k"})", "/api/v1/api-keys?company_id=elsewhere");
  // A count of one also shows that none of the refused bodies above stored a key under `default`.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_keys WHERE company_id = 'default'"), 1);
}

}  // namespace
}  // namespace brevano::api
