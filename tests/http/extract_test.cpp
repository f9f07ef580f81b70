/*
 * Checks the helpers that stand between raw request text and handlers, and those that turn
 * failures into responses. On the way in, they judge the content type, look up headers, split the
 * target into path and query, and percent-decode path parameters. On the way out, rejections
 * become plain text with one trace event each, while domain errors become JSON holding just an
 * error key. Most tests are tables that call one helper per row; the trace tests also need a log
 * capture alive before the helper runs.
 */
#include "http/extract.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "http/error_response.hpp"
#include "net/log_capture.hpp"

namespace brevano::http {
namespace {

TEST(ContentType, TableOfValues) {
  struct Case {
    // Nothing means the header is absent, which is a different input from an empty value though
    // both are refused.
    std::optional<std::string_view> value;
    bool json;
  };
  // The type must be application and the subtype either json or something ending in +json with
  // text before the suffix, so "a+b+json" passes and "+json" does not. Case is ignored and a
  // charset is not judged: latin1 passes. After the semicolon may come nothing or a full
  // name=value, but a space before it, a DEL byte or a non-ASCII byte refuses the whole value.
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON", true},
      {"application/json;charset=utf-8", true},
      {"application/json; charset=latin1", true},
      {"application/json;  charset=\"utf-8\"", true},
      {"application/json;", true},
      {"application/vnd.api+json", true},
      {"application/json-patch+json", true},
      {"application/a+b+json", true},
      {std::nullopt, false},
      {"", false},
      {"text/json", false},
      {"application/jsonp", false},
      {"application/+json", false},
      {"application/json ; charset=utf-8", false},
      {"application/json charset=utf-8", false},
      {"application /json", false},
      {"application/json/x", false},
      {"application/json;charset", false},
      {"application/json;charset=", false},
      {"application/x-www-form-urlencoded", false},
      {"application/json\x7f", false},
      {"application/json; x=\xc3\xa9", false},
      {"*/*", false},
      {"application", false},
      {"/json", false},
      {"application/", false},
      {"application/json+xml", true},  // the subtype proper is json
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_json_content_type(c.value), c.json) << (c.value ? *c.value : "<absent>");
  }
}

// Both orders are tried, so neither "any JSON value wins" nor "the last one wins" would pass. The
// names differ in case but count as the same header.
TEST(ContentType, OnlyTheFirstHeaderCounts) {
  Headers headers;
  headers.add("content-type", "text/plain");
  headers.add("Content-Type", "application/json");
  EXPECT_FALSE(is_json_content_type(headers));
  Headers reversed;
  reversed.add("CONTENT-TYPE", "application/json");
  reversed.add("Content-Type", "text/plain");
  EXPECT_TRUE(is_json_content_type(reversed));
}

TEST(Rejections, StatusesTextsAndTheirTraceEvents) {
  struct Case {
    BodyRejection rejection;
    int status;
    std::string_view body;
    std::string_view kind;
  };
  // The second member is the detail appended after the fixed prefix. The first two kinds have a
  // complete text of their own, so their detail is empty.
  const Case cases[] = {
      {{BodyRejectionKind::WrongContentType, ""},
       415,
       "Expected request with `Content-Type: application/json`",
       "WrongContentType"},
      {{BodyRejectionKind::BodyTooLarge, ""},
       413,
       "Failed to buffer the request body: length limit exceeded",
       "BodyTooLarge"},
      {{BodyRejectionKind::BodyReadFailed, "partial message"},
       400,
       "Failed to buffer the request body: partial message",
       "BodyReadFailed"},
      {{BodyRejectionKind::MalformedJson, "EOF while parsing a value at line 1 column 0"},
       400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0",
       "MalformedJson"},
      {{BodyRejectionKind::WrongJsonShape, "lines[0].quantity: invalid type"},
       422,
       "Failed to deserialize the JSON body into the target type: lines[0].quantity: invalid "
       "type",
       "WrongJsonShape"},
  };
  for (const auto& c : cases) {
    // A new capture for each row, opened before the call, so that its lines hold this row's event
    // alone.
    brevano::testing::LogCapture log("brevano::http");
    const auto response = json_rejection_response(c.rejection);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers.get("content-type"), "text/plain; charset=utf-8");
    // Comparing the whole list also proves that exactly one event was written.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{fmt::format(
                               "trace|brevano::http|rejecting request status={} body_text=\"{}\" "
                               "rejection_type={}",
                               c.status, c.body, c.kind)}));
  }
  brevano::testing::LogCapture log("brevano::http");
  const auto query = query_rejection_response("duplicate field `company_id`");
  EXPECT_EQ(query.status, 400);
  EXPECT_EQ(query.body, "Failed to deserialize query string: duplicate field `company_id`");
  EXPECT_EQ(query.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "trace|brevano::http|rejecting request status=400 body_text=\"Failed "
                             "to deserialize query string: duplicate field `company_id`\" "
                             "rejection_type=QueryRefusal"}));
}

TEST(Rejections, TraceEventsKeepTheLineWholeAndStayOffAtInfo) {
  brevano::testing::LogCapture log("brevano::http");
  // A key from the body may hold a line break; the event quotes it.
  json_rejection_response({BodyRejectionKind::WrongJsonShape, "a\nb: missing field `x`"});
  // The line break appears as a backslash and an n, so one rejection remains one log line whatever
  // the key contains.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "trace|brevano::http|rejecting request status=422 body_text=\"Failed "
                             "to deserialize the JSON body into the target type: a\\nb: missing "
                             "field `x`\" rejection_type=WrongJsonShape"}));
  // spdlog::get returns null for a name that is not registered, so this line relies on the logger
  // existing by now.
  spdlog::get("brevano::http")->set_level(spdlog::level::info);
  query_rejection_response("invalid digit found in string");
  // The one line is the event from before the level was raised; the second rejection added none.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(PercentDecode, Table) {
  // An escape that is cut short or has non-hex digits is kept as written: "%4" and "%ZZ" come back
  // unchanged. A plus sign stays a plus, not a space, and hex digits may be in either case. The
  // result is bytes, with no check that they form valid text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"abc", "abc"},   {"a%20b", "a b"},
      {"%41%6a", "Aj"}, {"a+b", "a+b"},
      {"%", "%"},       {"%4", "%4"},
      {"%ZZ", "%ZZ"},   {"%2e%2E", ".."},
      {"100%", "100%"}, {"%e2%82%ac", "\xe2\x82\xac"},
  };
  for (const auto& [raw, decoded] : cases) EXPECT_EQ(percent_decode(raw), decoded) << raw;
}

TEST(PathParameters, DecodedAndCheckedForUtf8) {
  struct Case {
    std::string raw;
    std::optional<std::string> decoded;  // nothing: refused
  };
  // Valid escapes can still produce bytes that are not UTF-8: FF occurs nowhere in it, and e2 82
  // is the three-byte euro sign without its last byte.
  const Case cases[] = {
      {"a%20b", "a b"},
      {"%e2%82%ac", "\xe2\x82\xac"},
      {"%FF", std::nullopt},
      {"%c0%af", std::nullopt},     // overlong "/"
      {"%ed%a0%80", std::nullopt},  // surrogate
      {"%e2%82", std::nullopt},     // cut short
  };
  for (const auto& c : cases) {
    Request request;
    request.params = {{"id", c.raw}};
    // Parameters are decoded in place, so on success the new value is read back from the same
    // request; a returned response means refusal.
    const auto refused = decode_path(request);
    if (c.decoded) {
      EXPECT_FALSE(refused) << c.raw;
      EXPECT_EQ(request.param("id"), *c.decoded);
    } else {
      ASSERT_TRUE(refused) << c.raw;
      EXPECT_EQ(refused->status, 400);
      // The message names the parameter and leaves out the bytes that failed.
      EXPECT_EQ(refused->body, "Invalid URL: Invalid UTF-8 in `id`");
    }
  }
}

TEST(ErrorResponse, EveryVariant) {
  using core::DomainError;
  struct Case {
    DomainError error;
    int status;
    std::string_view body;
  };
  const Case cases[] = {
      {DomainError::validation("error.invoice.no_lines"), 400,
       R"({"error_key":"error.invoice.no_lines"})"},
      {DomainError::validation(""), 400, R"({"error_key":""})"},
      {DomainError::validation("a\"b\\c\n\x01"), 400, R"({"error_key":"a\"b\\c\n\u0001"})"},
      {DomainError::access_denied("error.forbidden"), 403, R"({"error_key":"error.forbidden"})"},
      {DomainError::not_found("Relation", "7"), 404, R"({"error_key":"error.not_found"})"},
      {DomainError::already_exists("User", "x"), 409, R"({"error_key":"error.already_exists"})"},
      {DomainError::auth_failed("login"), 401, R"({"error_key":"error.auth_failed"})"},
      {DomainError::rate_limited("login"), 429, R"({"error_key":"error.rate_limited"})"},
      {DomainError::storage("disk I/O error"), 500, R"({"error_key":"error.internal"})"},
      {DomainError::import_error("x"), 500, R"({"error_key":"error.internal"})"},
      {DomainError::export_error("x"), 500, R"({"error_key":"error.internal"})"},
      {DomainError::internal("boom", {"cause"}), 500, R"({"error_key":"error.internal"})"},
  };
  for (const auto& c : cases) {
    const auto response = api_error_response(c.error);
    EXPECT_EQ(response.status, c.status) << c.error.debug();
    EXPECT_EQ(response.body, c.body) << c.error.debug();
    EXPECT_EQ(response.headers.get("Content-Type"), "application/json");
    // Content-Type is the sole header, so nothing else about the error leaks out that way.
    EXPECT_EQ(response.headers.size(), 1u);
  }
}

// A success goes through untouched, and a failure gets the same status and body as in the table
// above.
TEST(ErrorResponse, RespondPassesSuccessAndMapsFailure) {
  EXPECT_EQ(respond(Response::text("fine")).body, "fine");
  const auto failed = respond(core::fail(core::DomainError::not_found("Invoice", "9")));
  EXPECT_EQ(failed.status, 404);
  EXPECT_EQ(failed.body, R"({"error_key":"error.not_found"})");
}

TEST(Headers, CaseInsensitiveFirstValueAndText) {
  Headers headers;
  headers.add("X-Session-Id", "abc");
  headers.add("x-session-id", "def");
  headers.add("X-Bad", "caf\xc3\xa9");
  headers.add("X-Tab", "a\tb");
  EXPECT_EQ(headers.get("x-SESSION-id"), "abc");
  // A value with non-ASCII bytes gives no text although the header is present, so a missing text
  // does not prove a missing header. A tab is accepted.
  EXPECT_EQ(headers.text("x-bad"), std::nullopt);
  EXPECT_TRUE(headers.contains("x-bad"));
  EXPECT_EQ(headers.text("x-tab"), "a\tb");
  EXPECT_EQ(headers.get("missing"), std::nullopt);
  // Setting replaces both earlier session values with one, which takes the four entries down to
  // three.
  headers.set("X-SESSION-ID", "new");
  EXPECT_EQ(headers.get("x-session-id"), "new");
  EXPECT_EQ(headers.size(), 3u);
}

TEST(SplitTarget, PathAndQuery) {
  // The first question mark splits, and later ones belong to the query: "/a?b?c" gives "b?c". A
  // target in absolute form loses its scheme and host, and an empty path becomes "/".
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"/a/b?x=1&y", "/a/b", "x=1&y"},
      {"/a?b?c", "/a", "b?c"},
      {"/a", "/a", ""},
      {"", "/", ""},
      {"?x", "/", "x"},
      {"http://host:8090/api/v1/health?x=1", "/api/v1/health", "x=1"},
      {"http://host", "/", ""},
  };
  for (const auto& [target, path, query] : cases) {
    const auto [p, q] = split_target(target);
    EXPECT_EQ(p, path) << target;
    EXPECT_EQ(q, query) << target;
  }
}

}  // namespace
}  // namespace brevano::http
