// The server in-process on 127.0.0.1 with a small router of its own.
#include "http/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "http/endpoint.hpp"
#include "http/error_response.hpp"
#include "http/static_files.hpp"
#include "raw_client.hpp"

namespace brevano::http {
namespace {

namespace fs = std::filesystem;
using testing::raw_request;
using testing::RawConnection;

// Stands in for a decoded body: its size in bytes.
struct Sized {
  std::size_t bytes;
};

// Stands in for a decoded query: its raw text.
struct RawQuery {
  std::string text;
};

}  // namespace

// A fake of the JSON reader's two failure classes: an empty or non-JSON
// body is a syntax error, an array is the wrong shape.
template <>
struct BodyReader<Sized> {
  static constexpr BodyKind kind = BodyKind::Json;
  static std::expected<Sized, JsonDecodeError> read(std::string_view body) {
    if (body.empty()) {
      return std::unexpected(JsonDecodeError{JsonDecodeError::Class::Syntax,
                                             "EOF while parsing a value at line 1 column 0"});
    }
    if (body.front() == '[') {
      return std::unexpected(JsonDecodeError{JsonDecodeError::Class::Shape,
                                             "invalid type: sequence, expected struct Sized"});
    }
    if (body.front() != '{') {
      return std::unexpected(
          JsonDecodeError{JsonDecodeError::Class::Syntax, "expected value at line 1 column 1"});
    }
    return Sized{body.size()};
  }
};

template <>
struct QueryReader<RawQuery> {
  static std::expected<RawQuery, std::string> read(std::string_view query) {
    if (query == "limit=abc") return std::unexpected(std::string("invalid digit found in string"));
    return RawQuery{std::string(query)};
  }
};

namespace {

std::string json_of_size(std::size_t n) {
  return "{\"a\":\"" + std::string(n - 8, 'x') + "\"}";
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("brevano-http-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "static" / "sub");
    write(root / "static" / "index.html", "<h1>root</h1>");
    write(root / "static" / "style.css", "body{}");
    write(root / "static" / "sub" / "index.html", "<h1>sub</h1>");
    write(root / "secret.txt", "secret");
    fs::create_directory_symlink(root, root / "static" / "out");
    fs::create_symlink(root / "secret.txt", root / "static" / "secret-link.txt");
    fs::create_symlink(root / "static" / "style.css", root / "static" / "inner-link.css");
  }

  void TearDown() override {
    if (server) server->stop();
    fs::remove_all(root);
  }

  static void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  std::optional<Response> record(std::string name, const Request& request) {
    std::lock_guard lock(mutex);
    trace.push_back(std::move(name));
    if (trace.back() == "session" && request.headers.contains("x-deny")) {
      return error_key_response(401, "error.unauthorized");
    }
    if (trace.back() == "heavy" && request.heavy && request.headers.contains("x-over")) {
      return error_key_response(429, "error.rate_limited");
    }
    return std::nullopt;
  }

  std::vector<std::string> take_trace() {
    std::lock_guard lock(mutex);
    return std::exchange(trace, {});
  }

  void start(std::size_t io_threads = 2) {
    Router router;
    auto text = [](std::string body) {
      return [body](const Request&) { return Response::text(body); };
    };
    router.get("/api/v1/health", text("ok"))
        .get("/api/v1/users/me", text("me"))
        .get("/api/v1/users/:id",
             [](const Request& r) { return Response::text("user:" + std::string(*r.param("id"))); })
        .get("/api/v1/items/fixed/x", text("fixed"))
        .get(
            "/api/v1/items/:id/y",
            [](const Request& r) { return Response::text("param:" + std::string(*r.param("id"))); })
        .post("/api/v1/echo", endpoint<RawQuery, Sized>([](const Input<RawQuery, Sized>& in) {
                return Response::text("query=" + in.query.text +
                                      " bytes=" + std::to_string(in.body.bytes));
              }))
        .post("/api/v1/upload", endpoint<NoQuery, RawBody>([](const Input<NoQuery, RawBody>& in) {
                return Response::text("bytes=" + std::to_string(in.body.bytes.size()));
              }))
        .get("/api/v1/export/x.csv", endpoint(text("csv"), {.heavy = true}))
        .get("/api/v1/slow",
             endpoint(
                 [this](const Request&) {
                   // Only another request can release this one.
                   entered.set_value();
                   auto state = released.get_future().wait_for(std::chrono::seconds(30));
                   return Response::text(state == std::future_status::ready ? "released" : "stuck");
                 },
                 {.blocking = true}))
        .get("/api/v1/release",
             [this](const Request&) {
               released.set_value();
               return Response::text("ok");
             })
        .get("/api/v1/throws",
             [](const Request&) -> Response { throw std::runtime_error("handler fault"); })
        .get("/api/v1/bad-header", [](const Request&) {
          auto response = Response::text("x");
          response.headers.add("Content-Disposition", "attachment\r\nSet-Cookie: a=b");
          return response;
        });
    router.wrap([this](const Request& r) { return record("heavy", r); });
    router.wrap([this](const Request& r) { return record("session", r); });

    StaticFiles files(root / "static");
    auto started = Server::start(
        std::move(router), [files](const Request& r) { return files.serve(r); },
        ServerOptions{
            .address = "127.0.0.1", .port = 0, .io_threads = io_threads, .blocking_threads = 2});
    ASSERT_TRUE(started) << started.error().display();
    server = std::move(*started);
    port = server->port();
  }

  httplib::Client client() const { return httplib::Client("127.0.0.1", port); }

  fs::path root;
  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
  std::mutex mutex;
  std::vector<std::string> trace;
  std::promise<void> entered;
  std::promise<void> released;
};

TEST_F(ServerTest, RoutesAndLayers) {
  start();
  struct Case {
    std::string_view request_line;
    int status;
    std::string_view body;
    std::vector<std::string> layers;
  };
  const std::vector<std::string> both = {"session", "heavy"};
  const Case cases[] = {
      {"GET /api/v1/health", 200, "ok", both},
      {"GET /api/v1/health?x=1", 200, "ok", both},
      {"GET /api/v1/users/me", 200, "me", both},
      {"GET /api/v1/users/42", 200, "user:42", both},
      {"GET /api/v1/users/a%20b", 200, "user:a b", both},
      {"GET /api/v1/users/%FF", 400, "Invalid URL: Invalid UTF-8 in `id`", both},
      {"GET /api/v1/items/fixed/x", 200, "fixed", both},
      {"GET /api/v1/items/fixed/y", 200, "param:fixed", both},
      {"DELETE /api/v1/health", 405, "", both},  // after both layers
      {"GET /api/v1/health/", 404, "", {}},      // unrouted: static files, no layer
      {"GET /api/v1/nothing-here", 404, "", {}},
      {"POST /api/v1/nothing-here", 405, "", {}},
      {"GET /api/v1/throws", 500, R"({"error_key":"error.internal"})", both},
      {"GET /api/v1/bad-header", 500, R"({"error_key":"error.internal"})", both},
  };
  for (const auto& c : cases) {
    const auto response =
        raw_request(port, std::string(c.request_line) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(response) << c.request_line;
    EXPECT_EQ(response->status, c.status) << c.request_line;
    EXPECT_EQ(response->body, c.body) << c.request_line;
    EXPECT_EQ(take_trace(), c.layers) << c.request_line;
  }
}

TEST_F(ServerTest, LayerAnswersStopTheRequest) {
  start();
  auto cli = client();
  auto denied = cli.Get("/api/v1/health", {{"x-deny", "1"}});
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  EXPECT_EQ(denied->body, R"({"error_key":"error.unauthorized"})");
  EXPECT_EQ(denied->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(take_trace(), std::vector<std::string>{"session"});

  // Refused before the method check and before any body is read.
  auto denied_delete = cli.Delete("/api/v1/health", {{"x-deny", "1"}});
  EXPECT_EQ(denied_delete->status, 401);
  take_trace();

  auto over = cli.Get("/api/v1/export/x.csv", {{"x-over", "1"}});
  EXPECT_EQ(over->status, 429);
  EXPECT_EQ(over->body, R"({"error_key":"error.rate_limited"})");
  auto light = cli.Get("/api/v1/health", {{"x-over", "1"}});  // not heavy
  EXPECT_EQ(light->status, 200);
}

TEST_F(ServerTest, HeadOnRoutesAndFiles) {
  start();
  for (const std::string_view path : {"/api/v1/health", "/style.css"}) {
    const auto response = raw_request(
        port, "HEAD " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        true);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 200) << path;
    EXPECT_EQ(response->header("content-length"), path == "/style.css" ? "6" : "2");
  }
  // No body bytes followed the HEAD answer: the next answer parses cleanly.
  RawConnection connection(port);
  connection.send(
      "HEAD /index.html HTTP/1.1\r\nHost: x\r\n\r\nGET /style.css HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto head = connection.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), "13");
  const auto get = connection.read_response();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "body{}");
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  start();
  RawConnection connection(port);
  ASSERT_TRUE(connection.connected());
  for (const std::string_view path : {"/api/v1/health", "/api/v1/users/7", "/style.css"}) {
    connection.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = connection.read_response();
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 200) << path;
  }
  // A JSON body read to its end keeps the connection too.
  const std::string body = "{}";
  connection.send(
      "POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 2\r\n\r\n" +
      body);
  EXPECT_EQ(connection.read_response()->body, "query= bytes=2");
  connection.send("GET /api/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(connection.read_response()->body, "ok");
  EXPECT_TRUE(connection.closed_by_peer());
}

TEST_F(ServerTest, JsonBodyExtraction) {
  start();
  struct Case {
    std::string_view target;
    std::optional<std::string> content_type;
    std::string body;
    int status;
    std::string expected;
  };
  const std::string kContentType = "application/json";
  const Case cases[] = {
      {"/api/v1/echo?limit=5", kContentType, "{}", 200, "query=limit=5 bytes=2"},
      {"/api/v1/echo", "application/json; charset=latin1", "{}", 200, "query= bytes=2"},
      {"/api/v1/echo", "application/vnd.api+json", "{}", 200, "query= bytes=2"},
      {"/api/v1/echo", "application/json ; charset=utf-8", "{}", 415,
       "Expected request with `Content-Type: application/json`"},
      {"/api/v1/echo", "text/json", "{}", 415,
       "Expected request with `Content-Type: application/json`"},
      {"/api/v1/echo", std::nullopt, "{}", 415,
       "Expected request with `Content-Type: application/json`"},
      {"/api/v1/echo", kContentType, "", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"/api/v1/echo", kContentType, "[1]", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: sequence, "
       "expected struct Sized"},
      // The query is decoded first: its refusal wins over a broken body and a wrong type.
      {"/api/v1/echo?limit=abc", kContentType, "nonsense", 400,
       "Failed to deserialize query string: invalid digit found in string"},
      {"/api/v1/echo?limit=abc", "text/plain", "{}", 400,
       "Failed to deserialize query string: invalid digit found in string"},
      {"/api/v1/echo", kContentType, json_of_size(kBodyLimit), 200,
       "query= bytes=" + std::to_string(kBodyLimit)},
      {"/api/v1/echo", kContentType, json_of_size(kBodyLimit + 1), 413,
       "Failed to buffer the request body: length limit exceeded"},
      // No content type and far over the limit: refused unread.
      {"/api/v1/echo", std::nullopt, std::string(3 * kBodyLimit, 'x'), 415,
       "Expected request with `Content-Type: application/json`"},
      // Uploads take raw bytes without the content-type test, same limit.
      {"/api/v1/upload", std::nullopt, std::string(kBodyLimit, 'x'), 200,
       "bytes=" + std::to_string(kBodyLimit)},
      {"/api/v1/upload", "image/png", std::string(kBodyLimit + 1, 'x'), 413,
       "Failed to buffer the request body: length limit exceeded"},
  };
  for (const auto& c : cases) {
    std::string request = "POST " + std::string(c.target) + " HTTP/1.1\r\nHost: x\r\n";
    if (c.content_type) request += "Content-Type: " + *c.content_type + "\r\n";
    request += "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    const auto response = raw_request(port, request);
    ASSERT_TRUE(response) << c.target << " " << c.content_type.value_or("-");
    EXPECT_EQ(response->status, c.status) << c.target << " " << c.content_type.value_or("-");
    EXPECT_EQ(response->body, c.expected) << c.target << " " << c.content_type.value_or("-");
    if (c.status != 200) {
      EXPECT_EQ(response->header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

TEST_F(ServerTest, ChunkedBodiesAreCountedAfterDecoding) {
  start();
  auto cli = client();
  const auto exact = json_of_size(kBodyLimit);
  std::size_t sent = 0;
  auto provider = [&](const std::string& body) {
    return [&sent, &body](std::size_t, httplib::DataSink& sink) {
      const auto n = std::min<std::size_t>(100'000, body.size() - sent);
      sink.write(body.data() + sent, n);
      sent += n;
      if (sent == body.size()) sink.done();
      return true;
    };
  };
  auto accepted = cli.Post("/api/v1/echo", provider(exact), "application/json");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
  EXPECT_EQ(accepted->body, "query= bytes=" + std::to_string(kBodyLimit));
}

TEST_F(ServerTest, ExpectContinueOnlyWhenTheBodyIsRead) {
  start();
  {
    RawConnection connection(port);
    connection.send(
        "POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n");
    const auto go_ahead = connection.read_response();
    ASSERT_TRUE(go_ahead);
    EXPECT_EQ(go_ahead->status, 100);
    connection.send("{}");
    const auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "query= bytes=2");
  }
  {
    // Refused before the body: the final answer comes at once, no 100.
    RawConnection connection(port);
    connection.send(
        "POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
        "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n");
    const auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 415);
    EXPECT_TRUE(connection.closed_by_peer());
  }
}

TEST_F(ServerTest, MalformedRequestsAreAnsweredAndClosed) {
  start();
  for (const std::string_view bytes : {"GARBAGE\r\n\r\n", "GET /api/v1/health HTTP/9.9\r\n\r\n",
                                       "GET /api/v1/health HTTP/1.1\r\nBad Header\r\n\r\n"}) {
    RawConnection connection(port);
    connection.send(bytes);
    const auto response = connection.read_response();
    ASSERT_TRUE(response) << bytes;
    EXPECT_EQ(response->status, 400) << bytes;
    EXPECT_TRUE(connection.closed_by_peer()) << bytes;
  }
  // A body that breaks off is a read failure, not a decoded request.
  RawConnection connection(port);
  connection.send(
      "POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\nzz\r\n");
  const auto response = connection.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 400);
  EXPECT_TRUE(response->body.starts_with("Failed to buffer the request body: ")) << response->body;
}

TEST_F(ServerTest, BlockingRoutesLeaveTheIoThreadsFree) {
  start(/*io_threads=*/1);
  auto slow = std::async(std::launch::async, [&] { return client().Get("/api/v1/slow"); });
  // Once the slow handler waits, the one I/O thread can serve the release
  // only if that handler is not running on it.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto release = client().Get("/api/v1/release");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->status, 200);
  const auto answer = slow.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "released");
}

TEST_F(ServerTest, StaticFilesAndTraversal) {
  start();
  struct Case {
    std::string_view target;
    int status;
    std::string_view body;
  };
  const Case cases[] = {
      {"/", 200, "<h1>root</h1>"},        {"/index.html", 200, "<h1>root</h1>"},
      {"/sub", 200, "<h1>sub</h1>"},      {"/sub/", 200, "<h1>sub</h1>"},
      {"/style.css", 200, "body{}"},      {"/st%79le.css", 200, "body{}"},
      {"/inner-link.css", 200, "body{}"},  // a symlink that stays inside
      {"/missing.js", 404, ""},           {"/../secret.txt", 404, ""},
      {"/sub/../../secret.txt", 404, ""}, {"/%2e%2e/secret.txt", 404, ""},
      {"/%2E%2E/secret.txt", 404, ""},    {"/..%2fsecret.txt", 404, ""},
      {"/%5c..%5csecret.txt", 404, ""},   {"/sub/..%5c..%5csecret.txt", 404, ""},
      {"/out/secret.txt", 404, ""},   // symlinked folder pointing out
      {"/secret-link.txt", 404, ""},  // symlinked file pointing out
      {"/index.html%00.css", 404, ""},
  };
  for (const auto& c : cases) {
    const auto response =
        raw_request(port, "GET " + std::string(c.target) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, c.status) << c.target;
    EXPECT_EQ(response->body, c.body) << c.target;
  }
  const auto css = raw_request(port, "GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(css->header("content-type"), "text/css");

  const auto post =
      raw_request(port, "POST /style.css HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->header("allow"), "GET,HEAD");
  EXPECT_EQ(take_trace(), std::vector<std::string>{});
}

TEST(StaticFilesUnconfigured, AnswersNotFound) {
  const StaticFiles files;
  Request request;
  request.method = "GET";
  request.path = "/index.html";
  const auto response = files.serve(request);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.headers.size(), 0u);

  const StaticFiles missing_root("/nonexistent/brevano/static");
  EXPECT_EQ(missing_root.serve(request).status, 404);
}

TEST(ServerStart, RefusesWhatCannotServe) {
  Router broken;
  broken.get("no-slash", [](const Request&) { return Response::empty(200); });
  EXPECT_FALSE(Server::start(std::move(broken), {}, {}));

  EXPECT_FALSE(Server::start(Router{}, {}, ServerOptions{.address = "localhost"}));

  auto first = Server::start(Router{}, {}, ServerOptions{.io_threads = 1});
  ASSERT_TRUE(first);
  auto second =
      Server::start(Router{}, {}, ServerOptions{.port = (*first)->port(), .io_threads = 1});
  EXPECT_FALSE(second);
  // Without a fallback every unrouted path is 404 with an empty body.
  const auto response = raw_request((*first)->port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "");
  (*first)->stop();
}

}  // namespace
}  // namespace brevano::http
