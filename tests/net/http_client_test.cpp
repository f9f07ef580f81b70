/*
 * Sends real requests over loopback and checks both what the peer received and what the caller got
 * back. Most tests run twice, once with a blocking send and once through a transfer loop, and the
 * fixture hides that difference behind one call that returns the result. A recording HTTP server
 * plays the peer; where an answer has to break off halfway, a raw one sends fixed bytes instead.
 * The server's record of requests grows throughout a test, so checks look at the latest entry,
 * compare counts, or require that nothing arrived.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "net/closed_port.hpp"
#include "net/fake_receiver.hpp"
#include "net/raw_receiver.hpp"
#include "net/transfer_loop.hpp"

namespace brevano::net {
namespace {

using namespace std::chrono_literals;
using testing::closed_loopback_port;
using testing::FakeReceiver;
using testing::Reply;

// Headers and body default to empty, so a test names only what it is about. The body mode keeps
// its own default and is set afterwards where needed.
HttpRequest req(std::string method, std::string url, std::vector<Header> headers = {},
                std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

ClientOptions timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  ClientOptions options;
  options.connect_timeout = connect;
  options.total_timeout = total;
  return options;
}

ClientOptions capped(std::size_t bytes) {
  ClientOptions options;
  options.max_response_bytes = bytes;
  return options;
}

// Every rule holds whichever way a call goes out: waited for in the
// caller's thread, or carried by a transfer loop.
enum class Way { Blocking, Loop };

// Each test gets a new fixture, and so a new receiver with no recorded requests and no script.
class HttpClientTest : public ::testing::TestWithParam<Way> {
 protected:
  HttpClient client(ClientOptions options = {}) {
    auto made = HttpClient::make(std::move(options));
    EXPECT_TRUE(made.has_value());
    return *made;
  }
  // The loop is started on the first call that needs it and reused for the rest of the test. Its
  // callback refers to the local promise, so this function must wait on the future before it
  // returns; that wait also makes both ways look synchronous to the tests.
  HttpResult<HttpResponse> send(const HttpRequest& request, ClientOptions options) {
    if (GetParam() == Way::Blocking) return client(std::move(options)).send(request);
    if (!loop_) loop_ = std::move(*TransferLoop::start());
    std::promise<HttpResult<HttpResponse>> outcome;
    loop_->send(client(std::move(options)), request,
                [&](HttpResult<HttpResponse> result) { outcome.set_value(std::move(result)); });
    return outcome.get_future().get();
  }
  // On failure the test is marked failed but runs on with a default response, so the empty result
  // is never dereferenced. The counterpart for expected errors works the same way.
  HttpResponse ok(const HttpRequest& request, ClientOptions options = {}) {
    auto response = send(request, std::move(options));
    EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().message);
    return response ? *response : HttpResponse{};
  }
  HttpError failed(const HttpRequest& request, ClientOptions options = {}) {
    auto response = send(request, std::move(options));
    EXPECT_FALSE(response.has_value()) << "status " << (response ? response->status : 0);
    return response ? HttpError{} : response.error();
  }

  FakeReceiver receiver;
  // Members are destroyed in reverse order, so the loop goes before the receiver it sends to. Keep
  // it declared last.
  std::unique_ptr<TransferLoop> loop_;
};

// The generator gives the two runs readable names in place of the indexes 0 and 1.
INSTANTIATE_TEST_SUITE_P(Ways, HttpClientTest, ::testing::Values(Way::Blocking, Way::Loop),
                         [](const auto& info) {
                           return info.param == Way::Blocking ? "Blocking" : "Loop";
                         });

TEST_P(HttpClientTest, PostCarriesExactlyTheGivenHeadersAndBody) {
  // Mixes a six-character JSON escape with the two raw UTF-8 bytes of the same letter and ends in
  // a newline, so re-encoding or trimming would show up as a different body.
  const std::string body = "{\"a\":1,\"b\":\"\\u00e9\xc3\xa9\"}\n";
  const auto response =
      ok(req("POST", receiver.url("/in?x=1"),
             {{"Content-Type", "application/json"}, {"X-Test", "one two"}}, body));
  EXPECT_EQ(response.status, 200);
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/in");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("X-Test"), "one two");
  EXPECT_EQ(seen.header("Content-Length"), std::to_string(body.size()));
  // Nothing of curl's own: no Accept, Expect or User-Agent.
  EXPECT_FALSE(seen.has_header("Accept"));
  EXPECT_FALSE(seen.has_header("Expect"));
  EXPECT_FALSE(seen.has_header("User-Agent"));
}

TEST_P(HttpClientTest, MethodsAndBodies) {
  struct Case {
    std::string method;
    std::string body;
    bool content_length;
  };
  // Content-Length depends on method and body together: an empty POST still announces a length, an
  // empty GET or DELETE does not, and a DELETE with a body does.
  const std::vector<Case> cases = {
      {"GET", "", false},         {"DELETE", "", false}, {"POST", "", true},
      {"PUT", "{\"x\":1}", true}, {"PATCH", "p", true},  {"DELETE", "d", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    ok(req(c.method, receiver.url(), {}, c.body));
    // The receiver records a request before it answers, so once the call has returned the last
    // entry is the one just sent.
    const auto seen = receiver.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.has_header("Content-Length"), c.content_length);
    // libcurl adds a form content type to a POST by itself unless told otherwise; the caller gave
    // none, so none may arrive.
    EXPECT_FALSE(seen.has_header("Content-Type"));
  }
}

TEST_P(HttpClientTest, AnswerStatusHeadersAndBody) {
  receiver.script({{201, "created!", {{"X-Reply", "yes"}, {"Location", "/x/1"}}}});
  const auto response = ok(req("GET", receiver.url()));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "created!");
  EXPECT_EQ(response.header("x-reply"), "yes");
  EXPECT_EQ(response.header("LOCATION"), "/x/1");
  // An absent header is nullopt, which keeps it distinct from a header with an empty value.
  EXPECT_EQ(response.header("x-absent"), std::nullopt);
  EXPECT_TRUE(response.is_success());
}

TEST_P(HttpClientTest, RedirectIsReturnedNotFollowed) {
  for (const int status : {301, 302, 303, 307, 308}) {
    receiver.script({{status, "", {{"Location", receiver.url("/elsewhere")}}}});
    // Requests pile up over the five statuses, so the count is taken anew each round. A followed
    // redirect would add a second request, for /elsewhere, and break the before + 1 check.
    const auto before = receiver.requests().size();
    const auto response = ok(req("POST", receiver.url("/start"), {}, "x"));
    EXPECT_EQ(response.status, status);
    EXPECT_FALSE(response.is_success());
    EXPECT_EQ(response.header("Location"), receiver.url("/elsewhere"));
    ASSERT_EQ(receiver.requests().size(), before + 1) << status;
    EXPECT_EQ(receiver.requests().back().path, "/start");
  }
}

TEST_P(HttpClientTest, UrlsOtherThanHttpAreRefusedBeforeConnecting) {
  const std::string port = std::to_string(receiver.port());
  // Besides foreign schemes, the list has a URL without a scheme, two without a host, and ones
  // with a space or line break that could split the request line.
  const std::vector<std::string> urls = {
      "ftp://127.0.0.1:" + port + "/file",
      "file:///etc/passwd",
      "gopher://127.0.0.1:" + port + "/",
      "dict://127.0.0.1:" + port + "/",
      "127.0.0.1:" + port + "/hook",
      "http://",
      "http://:8080/path-only",
      " http://127.0.0.1:" + port + "/",
      "http://127.0.0.1:" + port + "/a b",
      "http://127.0.0.1:" + port + "/a\r\nX-Injected: 1",
      "",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    const auto error = failed(req("GET", url));
    EXPECT_EQ(error.kind, HttpErrorKind::InvalidRequest) << error.message;
  }
  // One check after the loop covers every URL, because the record is never cleared.
  EXPECT_TRUE(receiver.requests().empty());
}

TEST_P(HttpClientTest, HeadersWithControlCharactersAreRefused) {
  // The value with a zero byte passes its length of 3; as a plain literal it would end after the a
  // and be an acceptable header.
  const std::vector<Header> headers = {
      {"X-Value", "a\r\nX-Injected: 1"},
      {"X-Value", "a\nb"},
      {"X-Value", "a\rb"},
      {"X-Value", std::string("a\0b", 3)},
      {"X-Value", "bell\x07"},
      {"X-Value", "del\x7f"},
      {"X-Bad:Name", "v"},
      {"X Bad", "v"},
      {"X-Name\r\n", "v"},
      {"", "v"},
  };
  for (const auto& header : headers) {
    SCOPED_TRACE(header.name + "=" + header.value);
    const auto error = failed(req("POST", receiver.url(), {header}, "x"));
    EXPECT_EQ(error.kind, HttpErrorKind::InvalidRequest);
    // The reason never repeats the refused value.
    EXPECT_EQ(error.message.find("Injected"), std::string::npos);
  }
  EXPECT_EQ(failed(req("GE T", receiver.url())).kind, HttpErrorKind::InvalidRequest);
  // Has to come before the accepted request below, which does reach the receiver.
  EXPECT_TRUE(receiver.requests().empty());
  // Tabs and non-ASCII bytes are fine in a value.
  ok(req("GET", receiver.url(), {{"X-Value", "a\tb \xc3\xa9"}}));
  EXPECT_EQ(receiver.requests().back().header("X-Value"), "a\tb \xc3\xa9");
}

TEST_P(HttpClientTest, ConnectionRefusedAndTimeoutAreToldApart) {
  const auto refused =
      failed(req("GET", "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/"));
  EXPECT_EQ(refused.kind, HttpErrorKind::Connect) << refused.message;
  EXPECT_TRUE(refused.is_unreachable());

  receiver.hold();
  // The receiver accepts the connection but holds back its answer, so the 300 ms total limit
  // expires and the 2 s connect limit plays no part.
  const auto slow = failed(req("GET", receiver.url()), timeouts(2s, 300ms));
  receiver.release();
  EXPECT_EQ(slow.kind, HttpErrorKind::Timeout) << slow.message;
  EXPECT_TRUE(slow.is_unreachable());
}

TEST_P(HttpClientTest, TlsToAPlainPeerFails) {
  // The receiver speaks plain HTTP and cannot complete a TLS handshake. The port does accept
  // connections, so this must not count as unreachable.
  const auto error =
      failed(req("GET", "https://127.0.0.1:" + std::to_string(receiver.port()) + "/"));
  EXPECT_EQ(error.kind, HttpErrorKind::Tls) << error.message;
  EXPECT_FALSE(error.is_unreachable());
}

TEST_P(HttpClientTest, BodyCap) {
  // The cap is inclusive: 1000 bytes pass under a cap of 1000, and 1001 fail.
  receiver.script({{200, std::string(1000, 'a'), {}}});
  EXPECT_EQ(ok(req("GET", receiver.url()), capped(1000)).body.size(), 1000u);
  receiver.script({{200, std::string(1001, 'a'), {}}});
  EXPECT_EQ(failed(req("GET", receiver.url()), capped(1000)).kind, HttpErrorKind::TooLarge);
}

TEST_P(HttpClientTest, AnAnswerWhoseBodyFailsKeepsItsStatus) {
  struct Case {
    std::string answer;
    int status;  // 0: no answer head came
  };
  // Most answers promise more than they deliver, such as a chunk of 5 bytes that stops after 2.
  // The interim 100 must give way to the final 200. The last row announces 2000 bytes against the
  // cap of 1000 used below and still has to report its status.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", 200},
      {"HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", 201},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 9\r\n\r\nab", 502},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", 200},
      // Closed without a word: no answer.
      {"", 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    brevano::testing::RawReceiver peer(c.answer + "");
    const auto error = failed(req("GET", peer.url("/")), capped(1000));
    EXPECT_EQ(error.status, c.status) << error.message;
    EXPECT_EQ(error.answered(), c.status != 0);
    EXPECT_FALSE(error.is_unreachable());
  }
}

TEST_P(HttpClientTest, SkippedBodyEndsAtTheHead) {
  receiver.script({{202, std::string(100000, 'b'), {{"X-Reply", "head"}}}});
  auto request = req("POST", receiver.url(), {}, "ping");
  request.body_mode = BodyMode::Skip;
  // The body is 100000 bytes and the cap 10, so this succeeds only if a skipped body is not held
  // against the cap.
  const auto response = ok(request, capped(10));
  EXPECT_EQ(response.status, 202);
  EXPECT_EQ(response.header("X-Reply"), "head");
  EXPECT_EQ(response.body, "");
}

// Runs once instead of per way, since the options are refused when the client is made and no
// request is sent. The rows are a zero connect timeout, a negative total timeout and a CA file
// that does not exist.
TEST(HttpClientOptions, AreChecked) {
  ClientOptions missing_ca;
  missing_ca.ca_file = "/nonexistent/ca.pem";
  for (const auto& options : {timeouts(0ms, 1s), timeouts(1s, -1ms), missing_ca}) {
    const auto made = HttpClient::make(options);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind, HttpErrorKind::InvalidRequest);
  }
}

}  // namespace
}  // namespace brevano::net
