/*
 * Runs the ledger client against local HTTP receivers and checks the request it sends, the result
 * or error key it returns and the warnings it logs. One receiver takes scripted replies and
 * records parsed requests, another keeps the raw bytes, and a closed port stands for a service
 * that is not there. A log capture is set up before the call it watches. Bookings log a warning
 * for a refusal or a missing answer but not for an unreadable success body, while the health check
 * logs nothing in the cases tried here.
 */
#include "connect/ledger_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/closed_port.hpp"
#include "net/fake_receiver.hpp"
#include "net/log_capture.hpp"
#include "net/raw_receiver.hpp"

namespace brevano::connect {
namespace {

using brevano::testing::closed_loopback_port;
using brevano::testing::FakeReceiver;
using brevano::testing::LogCapture;
using brevano::testing::RawReceiver;
using brevano::testing::Reply;

constexpr std::string_view kBooked =
    R"({"booking_ref":"BK-1","document_number":"V2025-1","already_booked":false})";

// Builds equal content on each call, so a test can compare a received body with the JSON of a
// second, separate document.
LedgerDocument document() {
  LedgerDocument out;
  out.external_id = "inv1";
  out.invoice_number = "2025-0001";
  out.issue_date = *core::Date::parse("2025-03-01");
  out.currency = "EUR";
  out.customer.name = "000001";
  return out;
}

// The port is known only once the receiver exists, so the base address is put together at run
// time.
std::string base_of(const FakeReceiver& fake, std::string_view path = "/kastrel") {
  return "http://127.0.0.1:" + std::to_string(fake.port()) + std::string(path);
}

// Gives one comparable string for both outcomes; the success text cannot be mistaken for an error
// key.
std::string error_key(const core::Result<BookResult>& result) {
  return result ? std::string("<booked>") : result.error().text();
}

TEST(PostBooking, SendsTheDocumentToTheBookingPath) {
  FakeReceiver kastrel;
  // The reply uses 201 and has an unknown member, so this also shows that success is not limited
  // to 200 and that extra members are ignored.
  kastrel.script({{201,
                   R"({"extra":[1],"booking_ref":"BK-1","document_number":"V2025-1",)"
                   R"("already_booked":true})",
                   {}}});
  LogCapture log{std::string(kLedgerLogTarget)};
  // The trailing slashes and the blanks around the token are deliberate: the path must come out
  // with single slashes and the header without the blanks.
  const auto booked = post_booking({base_of(kastrel, "/kastrel///"), " geheim "}, document());
  ASSERT_TRUE(booked) << booked.error().debug();
  EXPECT_EQ(*booked, (BookResult{"BK-1", "V2025-1", true}));
  const auto seen = kastrel.requests();
  // Stops the test here if nothing arrived, because the lines below index the first request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/kastrel/api/v1/sales-invoices/book");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer geheim");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, ledger_document_json(document()));
  EXPECT_TRUE(log.lines().empty());
}

TEST(PostBooking, ExactRequestBytes) {
  const std::string answer(kBooked);
  // The length is computed from the body, so the reply stays well formed when the sample answer
  // changes.
  RawReceiver kastrel("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                      "\r\nConnection: close\r\n\r\n" + answer);
  const auto host = "127.0.0.1:" + std::to_string(kastrel.port());
  ASSERT_TRUE(post_booking({"http://" + host + "/", "tok"}, document()));
  const auto body = ledger_document_json(document());
  ASSERT_EQ(kastrel.requests().size(), 1u);
  // Comparing the whole request fixes the header order and rules out additional headers, which
  // looking up single headers would not notice.
  EXPECT_EQ(kastrel.requests()[0], "POST /api/v1/sales-invoices/book HTTP/1.1\r\nHost: " + host +
                                       "\r\nAuthorization: Bearer tok\r\n"
                                       "Content-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(PostBooking, BearerOnlyForATokenWithText) {
  FakeReceiver kastrel;
  kastrel.script({{200, std::string(kBooked), {}}});
  // A token of only spaces, tabs or line ends counts as no token. The single scripted reply has to
  // serve all three posts.
  for (const std::string token : {"", "   ", "\t\n"}) {
    ASSERT_TRUE(post_booking({base_of(kastrel), token}, document()));
  }
  for (const auto& seen : kastrel.requests()) EXPECT_FALSE(seen.has_header("Authorization"));
}

TEST(PostBooking, RefusalIsFailedWithOneWarningNamingTheStandardPhrase) {
  struct Case {
    Reply reply;
    std::string line;
  };
  // The 302 row points to another address, yet its own status and body are expected, so redirects
  // are not followed. 599 has no standard phrase and the colon comes directly after the number. An
  // empty body leaves the line ending in a blank.
  const Case cases[] = {
      {{409, R"({"error":"dubbel"})", {}},
       R"(Kastrel /sales-invoices/book gaf 409 Conflict: {"error":"dubbel"})"},
      {{422, "", {}}, "Kastrel /sales-invoices/book gaf 422 Unprocessable Entity: "},
      {{302, "elders", {{"Location", "http://127.0.0.1:1/"}}},
       "Kastrel /sales-invoices/book gaf 302 Found: elders"},
      {{599, "?", {}}, "Kastrel /sales-invoices/book gaf 599: ?"},
  };
  FakeReceiver kastrel;
  for (const auto& c : cases) {
    // A new capture for each case keeps the warning of the previous case out of the comparison.
    LogCapture log{std::string(kLedgerLogTarget)};
    kastrel.script({c.reply});
    EXPECT_EQ(error_key(post_booking({base_of(kastrel), "geheim"}, document())),
              "error.ledger.failed");
    // Comparing the full list checks the level, target and text, and also that there is exactly
    // one line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|brevano_api::ledger|" + c.line});
  }
}

TEST(PostBooking, SuccessWithoutABookResultIsFailedWithTheReasonAndNoLog) {
  struct Case {
    std::string body;
    std::string key;
  };
  // The column is where the reader stopped. In the first body the text before null takes 40
  // characters and null fills 41 to 44, so column 44. In the second the missing member is noticed
  // at the closing brace, character 45.
  const Case cases[] = {
      {R"({"booking_ref":"BK-1","document_number":null,"already_booked":false})",
       "error.ledger.failed:error decoding response body: invalid type: null, expected a "
       "string at line 1 column 44"},
      {R"({"booking_ref":"BK-1","document_number":"V1"})",
       "error.ledger.failed:error decoding response body: missing field `already_booked` at "
       "line 1 column 45"},
      {"",
       "error.ledger.failed:error decoding response body: EOF while parsing a value at line 1 "
       "column 0"},
  };
  FakeReceiver kastrel;
  for (const auto& c : cases) {
    LogCapture log{std::string(kLedgerLogTarget)};
    kastrel.script({{200, c.body, {}}});
    EXPECT_EQ(error_key(post_booking({base_of(kastrel), ""}, document())), c.key);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(PostBooking, NoAnswerIsUnreachableWithAWarningWithoutTheToken) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
  FakeReceiver kastrel;
  struct Case {
    std::string base;
    std::string token;
    std::string url_in_line;
  };
  // Four ways to get no answer: a refused connection, a base without a scheme, a scheme other than
  // HTTP, and a token whose line break would add a header. The warning shows the composed address
  // even when the base is unusable.
  const Case cases[] = {
      {closed + "/", "geheim-token", closed + "/api/v1/sales-invoices/book"},
      {"geen url", "geheim-token", "geen url/api/v1/sales-invoices/book"},
      {"ftp://127.0.0.1", "geheim-token", "ftp://127.0.0.1/api/v1/sales-invoices/book"},
      {base_of(kastrel), "geheim\r\nX-Extra: 1", base_of(kastrel) + "/api/v1/sales-invoices/book"},
  };
  for (const auto& c : cases) {
    LogCapture log{std::string(kLedgerLogTarget)};
    EXPECT_EQ(error_key(post_booking({c.base, c.token}, document())), "error.ledger.unreachable");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.base;
    // Only the start is compared, since the reason after the colon differs from case to case.
    EXPECT_TRUE(lines[0].starts_with("warning|brevano_api::ledger|Kastrel onbereikbaar (" +
                                     c.url_in_line + "): "))
        << lines[0];
    // Both tokens begin with this word, so one search covers each case.
    EXPECT_EQ(lines[0].find("geheim"), std::string::npos) << lines[0];
  }
  // The last case points at this running receiver, so an empty list proves that the bad token
  // stopped the call before anything was sent.
  EXPECT_TRUE(kastrel.requests().empty());
}

TEST(PostBooking, AServiceThatNeverAnswersRunsOutOfTime) {
  FakeReceiver kastrel;
  // The receiver must be holding before the call starts, or it could answer in time.
  kastrel.hold();
  LogCapture log{std::string(kLedgerLogTarget)};
  const auto started = std::chrono::steady_clock::now();
  const auto booked = post_booking({base_of(kastrel), ""}, document(),
                                   {.connect_timeout = std::chrono::milliseconds(500),
                                    .total_timeout = std::chrono::milliseconds(1000)});
  // Bounded loosely: without the limit the call would not return at all.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(error_key(booked), "error.ledger.unreachable");
  // The request did arrive, so it was the total limit that ended the call and not the limit on
  // connecting.
  EXPECT_EQ(kastrel.requests().size(), 1u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].find("Kastrel onbereikbaar (") != std::string::npos);
  kastrel.release();
}

TEST(LedgerDefaults, ThirtySecondsInAllTenToConnect) {
  const LedgerLimits limits;
  EXPECT_EQ(limits.total_timeout, std::chrono::seconds(30));
  EXPECT_EQ(limits.connect_timeout, std::chrono::seconds(10));
}

TEST(LedgerConnectionTest, OnlyA2xxHealthAnswerCounts) {
  struct Case {
    int status;
    bool ok;
  };
  const Case cases[] = {{200, true}, {204, true}, {401, false}, {500, false}, {301, false}};
  FakeReceiver kastrel;
  for (const auto& c : cases) {
    LogCapture log{std::string(kLedgerLogTarget)};
    // The body is not JSON and the 2xx cases still pass, so the check goes by status alone.
    kastrel.script({{c.status, "niet gelezen", {}}});
    const auto tested = test_ledger_connection({base_of(kastrel, "/k/"), " tok "});
    EXPECT_EQ(tested.has_value(), c.ok) << c.status;
    if (!c.ok) {
      EXPECT_EQ(tested.error().text(), "error.ledger.unreachable");
    }
    // A failed check is reported only through its result, unlike a failed booking, which also logs
    // a warning.
    EXPECT_TRUE(log.lines().empty());
  }
  const auto seen = kastrel.requests();
  // Requests add up over the loop; one for each case means that a failing status is not tried
  // again.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/k/api/v1/health");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_TRUE(seen[0].body.empty());
}

TEST(LedgerConnectionTest, NoServiceIsUnreachable) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
  // Each element is written as a std::string, because the list type can be deduced only when all
  // elements have the same type.
  for (const std::string& base : {closed, std::string("geen url"), std::string("ftp://x")}) {
    const auto tested = test_ledger_connection({base, ""});
    ASSERT_FALSE(tested) << base;
    EXPECT_EQ(tested.error().text(), "error.ledger.unreachable");
  }
}

}  // namespace
}  // namespace brevano::connect
