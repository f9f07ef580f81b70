// The route decoders over the real JSON reader and query decoder: syntax
// failures answer 400, shape failures 422, query failures 400, each with
// the reader's own text behind the fixed prefix.
#include "http/decoders.hpp"

#include <gtest/gtest.h>

namespace brevano::http {

struct LoginBody {
  std::string username;
  std::string password;
};

struct AuditQuery {
  std::optional<std::string> company_id;
  std::optional<std::int64_t> limit;
};

}  // namespace brevano::http

// The order of the fields counts as well as their names: a body may also be an array read by
// position, so ["ann","pw"] gives username "ann". Swapping the two entries would break that case
// below.
template <>
struct brevano::json::Record<brevano::http::LoginBody> {
  static constexpr std::string_view name = "LoginBody";
  static inline const auto fields = std::tuple{
      json::required("username", &brevano::http::LoginBody::username),
      json::required("password", &brevano::http::LoginBody::password),
  };
};

// Both members are optional, so an empty query string decodes and leaves them unset.
template <>
struct brevano::json::QueryRecord<brevano::http::AuditQuery> {
  static inline const auto fields = std::tuple{
      json::query_field("company_id", &brevano::http::AuditQuery::company_id),
      json::query_field("limit", &brevano::http::AuditQuery::limit),
  };
};

namespace brevano::http {
namespace {

TEST(JsonBody, ReaderFailuresMapToStatuses) {
  struct Case {
    std::string body;
    // Otherwise the status of the refusal, which also picks the prefix expected below.
    int status;  // 0: accepted
  };
  // Reading stops after the first complete value, so " trailing" is accepted. An unknown member is
  // still read as JSON: the broken list under "x" gives 400 although both required fields came
  // before it. "42" is valid JSON of the wrong shape, hence 422.
  const Case cases[] = {
      {R"({"username":"ann","password":"pw"})", 0},
      {R"(["ann","pw"])", 0},
      {R"({"username":"ann","password":"pw"} trailing)", 0},
      {"", 400},
      {R"({"username":"ann",)", 400},
      {R"({"username":"ann","password":"pw","x":[1,}])", 400},
      {R"({"username":5,"password":"pw"})", 422},
      {R"({"username":"ann"})", 422},
      {"42", 422},
  };
  const auto decoder = json_body<LoginBody>();
  for (const auto& c : cases) {
    Request request;
    request.body = c.body;
    const auto refused = decode_json_body(request, decoder);
    if (c.status == 0) {
      ASSERT_FALSE(refused) << c.body << ": " << refused->body;
      EXPECT_EQ(request.body_as<LoginBody>().username, "ann");
      continue;
    }
    ASSERT_TRUE(refused) << c.body;
    // The expected text comes from decoding the same body directly, so this test pins the status
    // and the prefix but not the reader's wording.
    const auto error = json::decode<LoginBody>(c.body).error();
    const std::string prefix = c.status == 400
                                   ? "Failed to parse the request body as JSON: "
                                   : "Failed to deserialize the JSON body into the target type: ";
    EXPECT_EQ(refused->status, c.status) << c.body;
    EXPECT_EQ(refused->body, prefix + error.text()) << c.body;
  }
}

// A generic value has no shape to miss, so scalars, null and a value with a tail all pass, and the
// refusal tested here is for broken syntax.
TEST(JsonBody, AnyValueForGenericBodies) {
  const auto decoder = json_body<json::Value>();
  for (const std::string body : {"42", "null", "\"x\"", "[1,{\"a\":true}]", "{} tail"}) {
    Request request;
    request.body = body;
    EXPECT_FALSE(decode_json_body(request, decoder)) << body;
  }
  Request broken;
  broken.body = "[1,";
  const auto refused = decode_json_body(broken, decoder);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
}

// Unlike the table above, this spells out the whole message; column 0 means that no byte was read.
TEST(JsonBody, EmptyBodyNamesTheReadersPosition) {
  Request request;
  const auto refused = decode_json_body(request, json_body<LoginBody>());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body,
            "Failed to parse the request body as JSON: EOF while parsing a value at line 1 "
            "column 0");
}

TEST(QueryRecord, DecodedBeforeTheHandler) {
  struct Case {
    std::string query;
    std::optional<std::string> refusal;
  };
  // "%2B50" is unescaped to "+50" and read as 50, sign included. An empty "limit=" is refused, not
  // taken as an absent one.
  const Case cases[] = {
      {"", std::nullopt},
      {"company_id=acme&limit=%2B50", std::nullopt},
      {"company_id=a&company_id=b", "duplicate field `company_id`"},
      {"limit=abc", "invalid digit found in string"},
      {"limit=", "cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    Request request;
    request.query = c.query;
    const auto refused = decode_path_and_query(request, query_record<AuditQuery>());
    if (!c.refusal) {
      EXPECT_FALSE(refused) << c.query;
      continue;
    }
    ASSERT_TRUE(refused) << c.query;
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "Failed to deserialize query string: " + *c.refusal);
  }
  // The typed record is read from the request itself, so decoding has to succeed before query_as
  // is called.
  Request request;
  request.query = "company_id=acme&limit=%2B50";
  ASSERT_FALSE(decode_path_and_query(request, query_record<AuditQuery>()));
  EXPECT_EQ(request.query_as<AuditQuery>().company_id, "acme");
  EXPECT_EQ(request.query_as<AuditQuery>().limit, 50);
}

}  // namespace
}  // namespace brevano::http
