// Typed endpoints over the real JSON reader and query decoder: syntax
// failures answer 400, shape failures 422, query failures 400, each with
// the reader's own text behind the fixed prefix; a handler sees only values
// that decoded.
#include "http/endpoint.hpp"

#include <gtest/gtest.h>

namespace brevano::http {

// Both members are plain strings and both are required in the record below, so a body that lacks
// either one answers 422.
struct LoginBody {
  std::string username;
  std::string password;
};

// Either key may be left out of the query; an absent one stays empty, and the audit handler below
// then prints "-" or 0 for it.
struct AuditQuery {
  std::optional<std::string> company_id;
  std::optional<std::int64_t> limit;
};

}  // namespace brevano::http

// Field order matters as well as the names: the body ["ann","pw"] is read by position, so swapping
// these two lines would make the echo answer "pw". The specialization has to stand before the
// first endpoint that uses LoginBody.
template <>
struct brevano::json::Record<brevano::http::LoginBody> {
  static constexpr std::string_view name = "LoginBody";
  static inline const auto fields = std::tuple{
      json::required("username", &brevano::http::LoginBody::username),
      json::required("password", &brevano::http::LoginBody::password),
  };
};

template <>
struct brevano::json::QueryRecord<brevano::http::AuditQuery> {
  static inline const auto fields = std::tuple{
      json::query_field("company_id", &brevano::http::AuditQuery::company_id),
      json::query_field("limit", &brevano::http::AuditQuery::limit),
  };
};

namespace brevano::http {
namespace {

// Runs an endpoint's extraction and handler the way the server does once
// the body has been read.
Response run(const Endpoint& endpoint, const Request& request) {
  // A failed query decode already carries the finished Response, so it is returned as it is and
  // the handler is not called.
  auto call = endpoint.decode_query(request);
  if (!call) return call.error();
  return (*call)(request);
}

Endpoint login_echo() {
  return endpoint<NoQuery, LoginBody>(
      [](const Input<NoQuery, LoginBody>& in) { return Response::text(in.body.username); });
}

// The route's types and the handler's parameter are one: a handler that
// takes another input is refused by the compiler.
template <class Query, class Body, class F>
concept Registrable = requires(F f) {
  // The concept only asks whether this call is well-formed, so a mismatch has to be refused by the
  // signature of endpoint; an error inside its body would stop the build instead of giving false.
  endpoint<Query, Body>(f);
};
using LoginHandler = decltype([](const Input<NoQuery, LoginBody>&) { return Response{}; });
// The matching case comes first: without it, the two refusals below would also hold for a handler
// that nothing accepts.
static_assert(Registrable<NoQuery, LoginBody, LoginHandler>);
// Only the query type differs here, and only the body type on the next line, so each is shown to
// be checked by itself.
static_assert(!Registrable<AuditQuery, LoginBody, LoginHandler>);
static_assert(!Registrable<NoQuery, NoBody, LoginHandler>);

TEST(JsonBody, ReaderFailuresMapToStatuses) {
  struct Case {
    std::string body;
    int status;  // 0: accepted
  };
  // Text after a complete value is ignored, but a syntax error inside the unknown field "x" still
  // gives 400 although both known fields were already read. The body 42 is valid JSON of the wrong
  // shape, hence 422.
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
  const auto echo = login_echo();
  EXPECT_EQ(echo.body, BodyKind::Json);
  for (const auto& c : cases) {
    Request request;
    request.body = c.body;
    const auto answer = run(echo, request);
    if (c.status == 0) {
      EXPECT_EQ(answer.status, 200) << c.body << ": " << answer.body;
      EXPECT_EQ(answer.body, "ann");
      continue;
    }
    // The same body is decoded directly to get the expected text, so the table needs no wording of
    // its own. There is an error to read only for refused bodies, which is why accepted cases
    // continue above.
    const auto error = json::decode<LoginBody>(c.body).error();
    const std::string prefix = c.status == 400
                                   ? "Failed to parse the request body as JSON: "
                                   : "Failed to deserialize the JSON body into the target type: ";
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, prefix + error.text()) << c.body;
  }
}

// A json::Value accepts each kind of value tried here, so what remains to fail is syntax, as the
// unclosed array at the end does.
TEST(JsonBody, AnyValueForGenericBodies) {
  const auto any = endpoint<NoQuery, json::Value>(
      [](const Input<NoQuery, json::Value>&) { return Response::text("ok"); });
  for (const std::string body : {"42", "null", "\"x\"", "[1,{\"a\":true}]", "{} tail"}) {
    Request request;
    request.body = body;
    EXPECT_EQ(run(any, request).status, 200) << body;
  }
  Request broken;
  broken.body = "[1,";
  EXPECT_EQ(run(any, broken).status, 400);
}

// Here the message is spelled out in full, where the table above takes it from the reader and
// would follow a change of wording.
TEST(JsonBody, EmptyBodyNamesTheReadersPosition) {
  EXPECT_EQ(run(login_echo(), Request{}).body,
            "Failed to parse the request body as JSON: EOF while parsing a value at line 1 "
            "column 0");
}

TEST(QueryRecord, DecodedBeforeTheHandler) {
  struct Case {
    std::string query;
    std::optional<std::string> refusal;
  };
  // %2B decodes to a plus sign, so the limit reads "+50" and becomes 50. A key that is present but
  // empty is refused, unlike one left out.
  const Case cases[] = {
      {"", std::nullopt},
      {"company_id=acme&limit=%2B50", std::nullopt},
      {"company_id=a&company_id=b", "duplicate field `company_id`"},
      {"limit=abc", "invalid digit found in string"},
      {"limit=", "cannot parse integer from empty string"},
  };
  const auto audit = endpoint<AuditQuery>([](const Input<AuditQuery>& in) {
    return Response::text(in.query.company_id.value_or("-") + " " +
                          std::to_string(in.query.limit.value_or(0)));
  });
  EXPECT_EQ(audit.body, BodyKind::None);
  for (const auto& c : cases) {
    Request request;
    request.query = c.query;
    const auto call = audit.decode_query(request);
    if (!c.refusal) {
      EXPECT_TRUE(call) << c.query;
      continue;
    }
    ASSERT_FALSE(call) << c.query;
    EXPECT_EQ(call.error().status, 400);
    EXPECT_EQ(call.error().body, "Failed to deserialize query string: " + *c.refusal);
  }
  // The loop checks only that decoding succeeded; this runs the handler too, to see the decoded
  // values arrive.
  Request request;
  request.query = "company_id=acme&limit=%2B50";
  EXPECT_EQ(run(audit, request).body, "acme 50");
}

TEST(RawBody, TakesTheBytesAsSent) {
  const auto upload = endpoint<NoQuery, RawBody>(
      [](const Input<NoQuery, RawBody>& in) { return Response::text(std::string(in.body.bytes)); });
  EXPECT_EQ(upload.body, BodyKind::Raw);
  Request request;
  // The explicit length keeps the final zero byte; built from the literal alone, the string would
  // end after four bytes.
  request.body = std::string("\x89PNG\0", 5);
  EXPECT_EQ(run(upload, request).body, request.body);
}

}  // namespace
}  // namespace brevano::http
