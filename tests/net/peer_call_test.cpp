/*
 * Checks how a failed call to another service is reported: as an error key for the caller and, in
 * some cases, a line in the log. Two smaller tables pin down the status text and the joining of a
 * base URL with a path. The call test runs against a closed port or a raw peer with a canned
 * answer, and compares key and log lines together, because which of them carries the detail
 * depends on how the call failed.
 */
#include "net/peer_call.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/closed_port.hpp"
#include "net/log_capture.hpp"
#include "net/raw_receiver.hpp"
#include "net/status_text.hpp"

namespace brevano::net {
namespace {

TEST(StatusText, CodeWithItsStandardPhrase) {
  struct Case {
    int status;
    std::string text;
  };
  const Case cases[] = {
      {100, "100 Continue"},
      {302, "302 Found"},
      {401, "401 Unauthorized"},
      {409, "409 Conflict"},
      {422, "422 Unprocessable Entity"},
      {431, "431 Request Header Fields Too Large"},
      {511, "511 Network Authentication Required"},
      // Codes without a registered phrase stand alone.
      {299, "299"},
      {420, "420"},
      {599, "599"},
      {0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

TEST(UrlBelow, DropsEveryTrailingSlashOfTheBaseOnly) {
  struct Case {
    std::string base;
    std::string url;
  };
  // Only slashes at the very end go: /k/// becomes /k, while the space before the slash in the
  // fourth row stays. A base of nothing but slashes leaves the path alone.
  const Case cases[] = {
      {"http://h:1", "http://h:1/api/v1/health"},
      {"http://h:1/", "http://h:1/api/v1/health"},
      {"http://h:1/k///", "http://h:1/k/api/v1/health"},
      {" http://h:1 /", " http://h:1 /api/v1/health"},
      {"", "/api/v1/health"},
      {"///", "/api/v1/health"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_below(c.base, "/api/v1/health"), c.url) << c.base;
}

TEST(CallPeer, FailuresByWhatCameBack) {
  struct Case {
    std::string answer;  // "": nobody listens
    std::string key;     // a key ending in ":" is followed by the client's reason
    std::vector<std::string> lines;
  };
  // A broken body is judged by its status. After 200 or 201 the client's reason goes into the key
  // and nothing is logged. After 500 the key stays bare and the line names the status, with no
  // body text behind the colon even though bro had arrived.
  const Case cases[] = {
      {"", "error.peer.unreachable", {"warning|peer.test|peer onbereikbaar (URL): "}},
      {"HTTP/1.1 409 Conflict\r\nContent-Length: 4\r\n\r\nbusy",
       "error.peer.failed",
       {"warning|peer.test|peer /op gaf 409 Conflict: busy"}},
      // The head came, the body broke off.
      {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\"", "error.peer.failed:", {}},
      {"HTTP/1.1 201 Created\r\nContent-Length: 5000\r\n\r\n", "error.peer.failed:", {}},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 50\r\n\r\nbro",
       "error.peer.failed",
       {"warning|peer.test|peer /op gaf 500 Internal Server Error: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Declared outside the branch so that the peer lives until the call is over; left empty, the
    // URL keeps pointing at the closed port.
    std::optional<brevano::testing::RawReceiver> peer;
    std::string url =
        "http://127.0.0.1:" + std::to_string(brevano::testing::closed_loopback_port()) + "/op";
    if (!c.answer.empty()) {
      peer.emplace(c.answer);
      url = peer->url("/op");
    }
    // Must exist before the call, which finds its logger by name. A new capture per row starts
    // without lines from the previous one.
    brevano::testing::LogCapture log("peer.test");
    ClientOptions options;
    // Makes the row that announces 5000 bytes fail on size, while the others stay below the cap.
    options.max_response_bytes = 1000;
    const auto result = call_peer(
        {.peer = "peer",
         .operation = "/op",
         .error_area = "error.peer",
         .log_target = "peer.test",
         .options = options},
        HttpRequest{.method = "POST", .url = url, .headers = {}, .body = "{}", .body_mode = {}});
    ASSERT_FALSE(result);
    const auto& key = result.error().text();
    if (c.key.ends_with(':')) {
      // The longer size demands an actual reason after the colon, whose wording is left open.
      EXPECT_TRUE(key.starts_with(c.key) && key.size() > c.key.size()) << key;
    } else {
      EXPECT_EQ(key, c.key);
    }
    auto lines = log.lines();
    // The unreachable line ends in the client's own text.
    for (auto& line : lines) {
      // Port and reason differ per run, so everything from the URL onwards is replaced by a fixed
      // ending that the table can spell out.
      if (const auto at = line.find(url); at != std::string::npos) {
        line = line.substr(0, at) + "URL): ";
      }
    }
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace brevano::net
