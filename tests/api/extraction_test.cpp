// Request decoding through the real routes: content types, the body limit,
// malformed JSON and wrong shapes with the reader's texts, and the order of
// query and body refusals.
#include <gtest/gtest.h>

#include "api_fixture.hpp"

namespace brevano::api {
namespace {

using testing::ApiTest;

constexpr std::string_view kWrongType = "Expected request with `Content-Type: application/json`";

class ExtractionTest : public ApiTest {};

TEST_F(ExtractionTest, ContentTypes) {
  start_signed_in();
  struct Case {
    std::string_view content_type;
    int status;
  };
  // The type is compared without regard to case, and a parameter after the semicolon is not looked
  // at, not even a charset other than UTF-8. A space before the semicolon already makes it another
  // type. A "+json" suffix counts only with something in front of it, so application/+json is
  // refused.
  const Case cases[] = {
      {"application/json", 200},
      {"Application/JSON", 200},
      {"application/json; charset=latin1", 200},
      {"application/json;charset=utf-8", 200},
      {"application/vnd.api+json", 200},
      {"application/json-patch+json", 200},
      {"application/json ; charset=utf-8", 415},
      {"text/json", 415},
      {"application/jsonp", 415},
      {"application/+json", 415},
      {"application/x-www-form-urlencoded", 415},
      {"*/*", 415},
  };
  // The body is the same valid one each time, so the header alone decides the status.
  for (const auto& c : cases) {
    const auto answer =
        request("POST", "/api/v1/companies", admin_, R"({"name":"Acme"})", c.content_type);
    EXPECT_EQ(answer.status, c.status) << c.content_type;
    if (c.status == 415) {
      EXPECT_EQ(answer.body, kWrongType) << c.content_type;
      EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    }
  }
}

TEST_F(ExtractionTest, BodyLimit) {
  start_signed_in();
  const std::string head = R"({"name":"Big","pad":")";
  const std::string tail = R"("})";
  // The filler brings the body to exactly 2 MiB: 21 bytes of head and 2 of tail leave 2,097,129.
  // It sits in a member the route does not know, which is ignored, so the body at the limit is
  // accepted.
  const std::string exact = head + std::string(2'097'152 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), 2'097'152u);
  EXPECT_EQ(post("/api/v1/companies", exact, admin_).status, 200);
  // A trailing space keeps the JSON valid, so only the one byte too many can cause the refusal.
  const auto over = post("/api/v1/companies", exact + " ", admin_);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
}

// The login's body has a limit of its own, answered as the general one.
TEST_F(ExtractionTest, TheLoginBodyHasALimitOfItsOwn) {
  start_signed_in();
  const std::string head = R"({"username":"nobody","password":"wrong","pad":")";
  const std::string tail = R"("})";
  const std::string exact = head + std::string(16'384 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), 16'384u);
  // The 401 shows that a body of exactly 16,384 bytes was read and its credentials were tried; one
  // byte more never gets that far.
  EXPECT_EQ(post("/api/v1/auth/login", exact).status, 401);
  const auto over = post("/api/v1/auth/login", exact + " ");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(ExtractionTest, MalformedAndWrongShape) {
  start_signed_in();
  struct Case {
    std::string_view path, body;
    int status;
    std::string_view answer;
  };
  // Broken JSON is answered with 400, sound JSON of the wrong shape with 422. A message names the
  // member once its value has begun, as in "extra:" or "password:". Columns count from 1 and give
  // the byte where reading stopped: in {"username":"a",} the brace after the comma is the 17th,
  // while an empty body gives column 0. An unknown member is still parsed, so an error inside
  // "extra" fails the request.
  const Case cases[] = {
      {"/api/v1/auth/login", "", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"/api/v1/auth/login", R"({"username":"a",})", 400,
       "Failed to parse the request body as JSON: trailing comma at line 1 column 17"},
      {"/api/v1/auth/login", R"({"username":"a","extra":[1,}, "password":"b"})", 400,
       "Failed to parse the request body as JSON: extra: expected value at line 1 column 28"},
      // What fails before a member's value starts belongs to the object;
      // an escape fails on the byte that breaks it.
      {"/api/v1/auth/login", R"({"username" "a"})", 400,
       "Failed to parse the request body as JSON: expected `:` at line 1 column 13"},
      {"/api/v1/auth/login", R"({"username")", 400,
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 11"},
      {"/api/v1/auth/login", R"({"username":"\u12"})", 400,
       "Failed to parse the request body as JSON: username: invalid escape at line 1 column 18"},
      // Control characters quoted in a message are escaped, C1 included.
      {"/api/v1/auth/login", R"("\u0085\u0007")", 422,
       R"(Failed to deserialize the JSON body into the target type: invalid type: string )"
       R"("\u{85}\u{7}", expected struct LoginBody at line 1 column 14)"},
      {"/api/v1/auth/login", R"({"username":"a"})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `password` at "
       "line 1 column 16"},
      {"/api/v1/auth/login", R"({"username":"a","username":"b","password":"c"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `username` at "
       "line 1 column 26"},
      {"/api/v1/auth/login", "[\"a\"]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 1, expected "
       "struct LoginBody with 2 elements at line 1 column 5"},
      {"/api/v1/auth/login", "true", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: boolean `true`, "
       "expected struct LoginBody at line 1 column 4"},
      {"/api/v1/users/x/password", R"({"password":null})", 422,
       "Failed to deserialize the JSON body into the target type: password: invalid type: null, "
       "expected a string at line 1 column 16"},
  };
  // The token goes along with each case because one of the routes is not the login.
  for (const auto& c : cases) {
    const auto answer = post(c.path, c.body, admin_);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  // Whatever follows the first complete value is not examined.
  EXPECT_EQ(post("/api/v1/companies", R"({"name":"Acme"}{"name":)", admin_).status, 200);
}

TEST_F(ExtractionTest, QueryRefusalWinsOverBrokenBody) {
  start_signed_in();
  // Query and body are both wrong here, and either alone would give 400. Only the text tells which
  // one was refused first, so the check on the body below is the one that matters.
  const auto answer = request("DELETE", "/api/v1/api-keys/x?company_id=a&company_id=b", admin_,
                              "{broken", "application/json");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, "Failed to deserialize query string: duplicate field `company_id`");
}

}  // namespace
}  // namespace brevano::api
