// The server in-process on 127.0.0.1 with a small router of its own.
#include "http/server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "http/endpoint.hpp"
#include "http/error_response.hpp"
#include "http/static_files.hpp"
#include "net/log_capture.hpp"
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

// Holds every request that passes it until opened; counts who arrived.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }
  bool arrived(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// Larger than loopback's socket buffers take at once.
constexpr std::size_t kBigAnswer = 8 << 20;
// The body limit of /api/v1/small.
constexpr std::size_t kSmallLimit = 16 * 1024;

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
    if (trace.back() == "session" && request.headers.contains("x-admit")) request.admitted = true;
    if (trace.back() == "heavy" && request.path.ends_with(".csv") &&
        request.headers.contains("x-over")) {
      return error_key_response(429, "error.rate_limited");
    }
    return std::nullopt;
  }

  std::vector<std::string> take_trace() {
    std::lock_guard lock(mutex);
    return std::exchange(trace, {});
  }

  void start(std::size_t io_threads = 2) {
    options.io_threads = io_threads;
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
        // A route that takes less than the server's body limit.
        .post("/api/v1/small",
              endpoint<NoQuery, RawBody>(
                  [](const Input<NoQuery, RawBody>& in) {
                    return Response::text("bytes=" + std::to_string(in.body.bytes.size()));
                  },
                  {.body_limit = kSmallLimit}))
        .get("/api/v1/export/x.csv", text("csv"))
        .get("/api/v1/slow",
             endpoint(
                 [this](const Request&) {
                   // Only another request can release this one.
                   entered.set_value();
                   auto state = released.get_future().wait_for(std::chrono::seconds(30));
                   return Response::text(state == std::future_status::ready ? "released" : "stuck");
                 },
                 {.worker_pool = true}))
        .get("/api/v1/release",
             [this](const Request&) {
               released.set_value();
               return Response::text("ok");
             })
        .get("/api/v1/gated", endpoint(gated(), {.worker_pool = true}))
        .get("/api/v1/memory/gated", endpoint(gated(), {.memory_heavy = true}))
        .get("/api/v1/peer/a/gated", endpoint(gated(), {.peer = "a"}))
        .get("/api/v1/peer/b", endpoint(text("b"), {.peer = "b"}))
        .get("/api/v1/thread/io", thread_id())
        .get("/api/v1/thread/worker", endpoint(thread_id(), {.worker_pool = true}))
        .get("/api/v1/thread/memory", endpoint(thread_id(), {.memory_heavy = true}))
        .get("/api/v1/thread/peer", endpoint(thread_id(), {.peer = "a"}))
        // On the peer lane only when the request says so.
        .get("/api/v1/thread/chosen",
             endpoint(thread_id(),
                      {.worker_pool = true,
                       .peer = "a",
                       .peer_when =
                           [](const Request& r) { return r.headers.contains("x-calls-peer"); }}))
        .post("/api/v1/gated", gated())
        // An upload whose handler holds its body at the gate, off the I/O threads.
        .post("/api/v1/gated/upload",
              endpoint<NoQuery, RawBody>(
                  [this](const Input<NoQuery, RawBody>& in) {
                    gate.pass();
                    return Response::text("bytes=" + std::to_string(in.body.bytes.size()));
                  },
                  {.worker_pool = true}))
        .get("/api/v1/disk/:id",
             [](const Request&) {
               return api_error_response(core::DomainError::storage("database or disk is full"));
             })
        .get("/api/v1/refused",
             [](const Request&) {
               return api_error_response(core::DomainError::validation("error.invoice.no_lines"));
             })
        .get("/api/v1/throws",
             [](const Request&) -> Response { throw std::runtime_error("handler fault"); })
        .get("/api/v1/big", text(std::string(kBigAnswer, 'b')))
        .get("/api/v1/bad-header", [](const Request&) {
          auto response = Response::text("x");
          response.headers.add("Content-Disposition", "attachment\r\nSet-Cookie: a=b");
          return response;
        });
    router.wrap([this](const Request& r) { return record("heavy", r); });
    router.wrap([this](const Request& r) { return record("session", r); });

    StaticFiles files(root / "static");
    auto started = Server::start(
        std::move(router), [files](const Request& r) { return files.serve(r); }, options);
    ASSERT_TRUE(started) << started.error().display();
    server = std::move(*started);
    port = server->port();
  }

  httplib::Client client() const { return httplib::Client("127.0.0.1", port); }

  Handler gated() {
    return [this](const Request&) {
      gate.pass();
      return Response::text("passed");
    };
  }

  // Sends `request` to a pool of one thread and one place in its queue: the
  // first `running` hold the gate (the one pool thread, and any I/O threads
  // the route may run on), the next waits in the queue (no answer yet), the
  // one after is refused without waiting. The waiting connections go to
  // `held`; the refusal comes back (none when nothing was refused).
  std::optional<testing::RawResponse> fill_pool(const std::string& request,
                                                std::vector<std::unique_ptr<RawConnection>>& held,
                                                int running = 1) {
    for (int arrived = 1; arrived <= running; ++arrived) {
      held.push_back(std::make_unique<RawConnection>(port));
      held.back()->send(request);
      if (!gate.arrived(arrived)) return std::nullopt;
    }
    std::optional<testing::RawResponse> refused;
    for (int i = 0; i < 3 && !refused; ++i) {
      auto connection = std::make_unique<RawConnection>(port);
      connection->set_timeout(std::chrono::milliseconds(500));
      connection->send(request);
      refused = connection->read_response();
      if (!refused) held.push_back(std::move(connection));
    }
    return refused;
  }

  // Opens the gate; every held request is then answered, past the gate.
  void open_gate_for(std::vector<std::unique_ptr<RawConnection>>& held) {
    gate.open();
    for (auto& connection : held) {
      connection->set_timeout(std::chrono::seconds(30));
      const auto answer = connection->read_response();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, "passed");
    }
  }

  // Answers the id of the thread that ran it.
  static Handler thread_id() {
    return [](const Request&) {
      return Response::text(
          std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    };
  }

  // An upload of `length` bytes sent `piece` bytes at a time, one piece
  // every `every`: its answer, or nothing when the server closed the
  // connection before the body was whole.
  std::optional<testing::RawResponse> trickle(std::size_t length, std::size_t piece,
                                              std::chrono::milliseconds every) const {
    RawConnection connection(port);
    connection.set_timeout(std::chrono::seconds(10));
    connection.send(fmt::format(
        "POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", length));
    for (std::size_t sent = 0; sent < length; sent += piece) {
      if (!connection.send(std::string(std::min(piece, length - sent), 'x'))) return std::nullopt;
      if (sent + piece < length && connection.closed_within(every)) return std::nullopt;
    }
    return connection.read_response();
  }

  // Sends `request` and reads the answer slowly for `slow` (4 KiB every
  // 10 ms through a small receive buffer, some 400 KB/s), then as fast as
  // it comes: the bytes of the answer's body that came before the server
  // closed the connection.
  std::size_t read_slowly(const std::string& request, std::chrono::milliseconds slow) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
      const auto fast_from = std::chrono::steady_clock::now() + slow;
      char piece[4096];
      for (ssize_t n; (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) {
        received.append(piece, static_cast<std::size_t>(n));
        if (std::chrono::steady_clock::now() < fast_from) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    }
    ::close(fd);
    const auto body = received.find("\r\n\r\n");
    return body == std::string::npos ? 0 : received.size() - body - 4;
  }

  ServerOptions options{.io_threads = 2, .blocking_threads = 2};
  Gate gate;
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

TEST_F(ServerTest, LargeAnswersAndHeadsInPiecesOnOneConnection) {
  start(/*io_threads=*/1);
  RawConnection connection(port);
  ASSERT_TRUE(connection.connected());
  connection.set_timeout(std::chrono::seconds(10));
  // An answer larger than the socket buffers, asked for by a reader that
  // waits before reading: the part that does not fit is sent once it reads.
  connection.send("GET /api/v1/big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto big = connection.read_response();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body.size(), kBigAnswer);
  EXPECT_EQ(big->body, std::string(kBigAnswer, 'b'));

  // The next head arrives in two pieces.
  connection.send("GET /api/v1/users/7 HT");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  connection.send("TP/1.1\r\nHost: x\r\n\r\n");
  const auto user = connection.read_response();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->body, "user:7");

  // Two heads in one send, the first a HEAD of the large answer: its length
  // only, and the second is answered after it.
  connection.send(
      "HEAD /api/v1/big HTTP/1.1\r\nHost: x\r\n\r\nGET /api/v1/health HTTP/1.1\r\nHost: "
      "x\r\n\r\n");
  const auto head = connection.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), std::to_string(kBigAnswer));
  const auto health = connection.read_response();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "ok");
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
      // A route's own lower limit is answered the same way.
      {"/api/v1/small", std::nullopt, std::string(kSmallLimit, 'x'), 200,
       "bytes=" + std::to_string(kSmallLimit)},
      {"/api/v1/small", std::nullopt, std::string(kSmallLimit + 1, 'x'), 413,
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

TEST_F(ServerTest, RoutesThatMayWaitLeaveTheIoThreadsFree) {
  start(/*io_threads=*/1);
  // A long GET, any write, and a peer-waiting GET: while each is held, the
  // one I/O thread still answers.
  const std::pair<std::string, std::string> held[] = {
      {"GET", "/api/v1/gated"}, {"POST", "/api/v1/gated"}, {"GET", "/api/v1/peer/a/gated"}};
  std::vector<std::future<std::optional<testing::RawResponse>>> answers;
  for (const auto& [method, path] : held) {
    answers.push_back(std::async(std::launch::async, [&, method, path] {
      return raw_request(port,
                         method + " " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    }));
  }
  ASSERT_TRUE(gate.arrived(2));  // two pool threads, the third request waits in the queue
  const auto health = raw_request(port, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  gate.open();
  for (auto& answer : answers) {
    const auto response = answer.get();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "passed");
  }
}

TEST(WorkerPlacement, Table) {
  using enum Placement;
  const PeerWhen sometimes = [](const Request&) { return false; };
  struct Case {
    std::string_view method;
    std::string_view pattern;
    EndpointOptions options;
    Placement placement;
  };
  const Case cases[] = {
      {"GET", "/api/v1/auth/me", {}, IoThread},
      {"HEAD", "/api/v1/health", {}, IoThread},
      {"GET", "/api/v1/invoices/:id/ubl", {.worker_pool = true}, WorkerPool},
      {"GET", "/api/v1/reports/vat", {.memory_heavy = true}, MemoryHeavy},
      {"GET", "/api/v1/invoices", {.memory_heavy = true}, MemoryHeavy},
      {"GET", "/api/v1/catalog/export.csv", {}, IoThread},
      {"POST", "/api/v1/auth/login", {}, Write},
      {"PUT", "/api/v1/users/:id", {}, Write},
      {"DELETE", "/api/v1/users/:id", {}, Write},
      {"PATCH", "/api/v1/x", {}, Write},
      {"POST", "/api/v1/bankimport", {.worker_pool = true}, WorkerPool},
      {"POST", "/api/v1/invoices/:id/email", {.peer = "email"}, Peer},
      {"POST", "/api/v1/bulk/email", {.peer = "email"}, Peer},
      {"GET", "/api/v1/ledger/test", {.peer = "ledger"}, Peer},
      {"POST", "/api/v1/invoices/:id/peppol", {.memory_heavy = true, .peer = "peppol"}, Peer},
      // A route that calls its peer only sometimes is placed without it; the
      // server asks per request.
      {"GET",
       "/api/v1/invoices/:id/pdf",
       {.worker_pool = true, .peer = "vexa", .peer_when = sometimes},
       WorkerPool},
      {"POST", "/api/v1/integration/sales", {.peer = "email", .peer_when = sometimes}, Write},
  };
  for (const auto& c : cases) {
    auto options = c.options;
    const auto made = endpoint([](const Request&) { return Response::empty(200); }, options);
    EXPECT_EQ(placement_of(c.method, made), c.placement) << c.method << " " << c.pattern;
    // Registered, and registered again through a merge: the placement stays.
    Router inner;
    inner.route(c.method, c.pattern, made);
    Router router;
    router.merge(std::move(inner));
    const auto match = router.match(c.pattern);
    ASSERT_TRUE(match);
    const auto* registered = find_endpoint(*match->path, c.method);
    EXPECT_EQ(registered->placement, c.placement) << c.method << " " << c.pattern;
    EXPECT_EQ(registered->peer, c.options.peer);
    EXPECT_EQ(static_cast<bool>(registered->peer_when), static_cast<bool>(c.options.peer_when));
  }
}

TEST_F(ServerTest, WritesRunInlineOnAtMostHalfTheIoThreads) {
  options.blocking_threads = 1;
  options.blocking_queue = 1;
  start(/*io_threads=*/2);
  // One write holds one of the two I/O threads, the next the one pool
  // thread, the one after waits in the queue, and the next is refused: the
  // second I/O thread stays free and answers health throughout.
  std::vector<std::unique_ptr<RawConnection>> held;
  const auto refused =
      fill_pool("POST /api/v1/gated HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", held, 2);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(held.size(), 3u);
  const auto health = raw_request(port, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  open_gate_for(held);
}

TEST_F(ServerTest, AFullWorkerPoolAnswers503AtOnce) {
  options.blocking_threads = 1;
  options.blocking_queue = 1;
  start();
  const std::string gated = "GET /api/v1/gated HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> held;
  const auto refused = fill_pool(gated, held);
  ASSERT_TRUE(refused);
  EXPECT_EQ(held.size(), 2u);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, R"({"error_key":"error.unavailable"})");
  EXPECT_EQ(refused->header("retry-after"), "1");
  open_gate_for(held);
  // Places free up again once the work is done.
  EXPECT_EQ(raw_request(port, gated)->status, 200);
}

TEST_F(ServerTest, MemoryHeavyRoutesRunOnAFewThreadsOfTheirOwn) {
  options.blocking_threads = 1;
  options.memory_heavy_threads = 1;
  options.blocking_queue = 1;
  start(/*io_threads=*/1);
  // Each kind of route keeps to its own threads, one of each here.
  std::map<std::string, std::set<std::string>> threads;
  for (int i = 0; i < 4; ++i) {
    for (const char* kind : {"io", "worker", "memory"}) {
      const auto answer = raw_request(
          port, "GET /api/v1/thread/" + std::string(kind) + " HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_TRUE(answer);
      threads[kind].insert(answer->body);
    }
  }
  std::set<std::string> all;
  for (const auto& [kind, ids] : threads) {
    EXPECT_EQ(ids.size(), 1u) << kind;
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), 3u);

  // One holds the memory-heavy thread, one waits in its queue: the worker
  // pool still answers, and a third memory-heavy request is refused at once.
  std::vector<std::unique_ptr<RawConnection>> held;
  const auto refused = fill_pool("GET /api/v1/memory/gated HTTP/1.1\r\nHost: x\r\n\r\n", held);
  ASSERT_TRUE(refused);
  EXPECT_EQ(held.size(), 2u);
  EXPECT_EQ(refused->status, 503);
  const auto write =
      raw_request(port, "POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab");
  ASSERT_TRUE(write);
  EXPECT_EQ(write->body, "bytes=2");
  open_gate_for(held);
}

TEST_F(ServerTest, AHungPeerHoldsOnlyItsOwnPartOfThePeerLane) {
  options.blocking_threads = 1;
  options.memory_heavy_threads = 1;
  options.peer_threads = 1;
  options.peer_queue = 1;
  start(/*io_threads=*/1);
  // Service a never answers: one request holds its one thread, one waits in
  // its queue, and the next is refused at once, as a full worker pool is.
  std::vector<std::unique_ptr<RawConnection>> held;
  const auto refused = fill_pool("GET /api/v1/peer/a/gated HTTP/1.1\r\nHost: x\r\n\r\n", held);
  ASSERT_TRUE(refused);
  EXPECT_EQ(held.size(), 2u);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, R"({"error_key":"error.unavailable"})");
  EXPECT_EQ(refused->header("retry-after"), "1");

  // Everything else answers meanwhile: the I/O thread, the worker pool, the
  // memory-heavy pool, a write and another service's part.
  const std::pair<std::string, int> others[] = {
      {"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"GET /api/v1/thread/worker HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"GET /api/v1/thread/memory HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", 200},
      {"GET /api/v1/peer/b HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      // A route of service a that calls it only sometimes: this time not.
      {"GET /api/v1/thread/chosen HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"GET /api/v1/thread/chosen HTTP/1.1\r\nHost: x\r\nx-calls-peer: 1\r\n\r\n", 503},
  };
  for (const auto& [request, status] : others) {
    RawConnection connection(port);
    connection.set_timeout(std::chrono::seconds(5));
    ASSERT_TRUE(connection.send(request));
    const auto answer = connection.read_response();
    ASSERT_TRUE(answer) << request;
    EXPECT_EQ(answer->status, status) << request;
  }
  open_gate_for(held);
}

TEST_F(ServerTest, APeerPredicateChoosesTheLanePerRequest) {
  options.blocking_threads = 1;
  options.peer_threads = 1;
  start(/*io_threads=*/1);
  auto thread_of = [&](std::string_view path, std::string_view header) {
    const auto answer =
        raw_request(port, fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n{}\r\n", path, header));
    EXPECT_TRUE(answer) << path;
    return answer ? answer->body : std::string();
  };
  const auto worker = thread_of("/api/v1/thread/worker", "");
  const auto peer = thread_of("/api/v1/thread/peer", "");
  EXPECT_NE(worker, peer);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(thread_of("/api/v1/thread/chosen", ""), worker);
    EXPECT_EQ(thread_of("/api/v1/thread/chosen", "x-calls-peer: 1\r\n"), peer);
  }
}

TEST_F(ServerTest, ConnectionDeadlines) {
  options.head_timeout = std::chrono::milliseconds(300);
  options.idle_timeout = std::chrono::milliseconds(400);
  options.stall_timeout = std::chrono::milliseconds(300);
  start();
  const auto limit = std::chrono::seconds(10);
  {
    SCOPED_TRACE("silent from the start");
    RawConnection connection(port);
    EXPECT_TRUE(connection.closed_within(limit));
  }
  {
    SCOPED_TRACE("half a head");
    RawConnection connection(port);
    connection.send("GET /api/v1/health HTTP/1.1\r\nHo");
    EXPECT_TRUE(connection.closed_within(limit));
  }
  {
    SCOPED_TRACE("a head sent slowly, byte by byte, past the head time");
    RawConnection connection(port);
    const std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n";
    bool closed = false;
    for (std::size_t i = 0; i < head.size() && !closed; ++i) {
      connection.send(head.substr(i, 1));
      closed = connection.closed_within(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closed || connection.closed_within(limit));
  }
  {
    SCOPED_TRACE("a body that stops");
    RawConnection connection(port);
    connection.send(
        "POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
    EXPECT_TRUE(connection.closed_within(limit));
  }
  {
    SCOPED_TRACE("kept alive, then idle");
    RawConnection connection(port);
    for (int i = 0; i < 3; ++i) {
      connection.send("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
      const auto response = connection.read_response();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 200);
      // Well within the idle time: the connection stays.
      EXPECT_FALSE(connection.closed_within(std::chrono::milliseconds(100)));
    }
    EXPECT_TRUE(connection.closed_within(limit));
  }
}

TEST_F(ServerTest, AReaderThatStopsIsClosedAndHoldsNoThread) {
  options.stall_timeout = std::chrono::milliseconds(300);
  start(/*io_threads=*/1);
  write(root / "static" / "big.bin", std::string(5 << 20, 'b'));
  // Asks for 5 MB and reads nothing: the answer stalls once the socket
  // buffers are full.
  RawConnection stalled(port);
  stalled.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto health = raw_request(port, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Closed mid-answer: what arrives is shorter than the file.
  EXPECT_TRUE(stalled.closed_within(std::chrono::seconds(10)));

  // A reader that keeps up gets every byte; HEAD gets the length only.
  const auto whole = raw_request(port, "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->header("content-length"), std::to_string(5 << 20));
  EXPECT_EQ(whole->body, std::string(5 << 20, 'b'));
  const auto head = raw_request(port, "HEAD /big.bin HTTP/1.1\r\nHost: x\r\n\r\n", true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), std::to_string(5 << 20));
}

TEST_F(ServerTest, HealthAnswersBeside500IdleConnections) {
  raise_descriptor_limit();
  start();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 500; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  for (int i = 0; i < 3; ++i) {
    const auto health = raw_request(port, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }
}

// A client socket made while descriptors are plentiful and connected later,
// when none is left to make one.
class LateClient {
 public:
  LateClient() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~LateClient() { ::close(fd_); }
  LateClient(const LateClient&) = delete;
  LateClient& operator=(const LateClient&) = delete;

  // Connects and asks for health; the first bytes of the answer, or nothing
  // within `limit`.
  std::string health(std::uint16_t port, std::chrono::seconds limit) {
    timeval wait{.tv_sec = static_cast<time_t>(limit.count()), .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
    const std::string request =
        "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return "";
    }
    char answer[256] = {};
    return ::recv(fd_, answer, sizeof answer - 1, 0) > 0 ? answer : "";
  }

 private:
  int fd_;
};

// Lowers the soft limit of open descriptors so that no descriptor is left
// free, until restore() or the end of its scope.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // The lowest free number: every one below it is open.
    int free = 0;
    while (::fcntl(free, F_GETFD) != -1 || errno != EBADF) ++free;
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(free);
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~NoFreeDescriptors() { restore(); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  bool lowered() const { return lowered_; }
  void restore() {
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    lowered_ = false;
  }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

// A request whose handler runs (held at the gate): it is never shed for
// want of descriptors.
std::unique_ptr<RawConnection> handled_request(std::uint16_t port, Gate& gate) {
  auto handled = std::make_unique<RawConnection>(port);
  handled->send("GET /api/v1/gated HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(gate.arrived(1));
  return handled;
}

void finish_handled(RawConnection& handled, Gate& gate) {
  gate.open();
  handled.set_timeout(std::chrono::seconds(10));
  const auto answer = handled.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "passed");
}

// Descriptors run out and no connection waits for a head: the accept loop
// pauses (without spinning), the request under way goes on being served,
// and the waiting clients are taken once descriptors are free again.
TEST_F(ServerTest, OutOfDescriptorsTheServerKeepsServing) {
  start();
  const auto handled = handled_request(port, gate);
  // Sockets made now and connected later need no new descriptor then.
  std::vector<std::unique_ptr<LateClient>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(std::make_unique<LateClient>());
  NoFreeDescriptors tight;
  ASSERT_TRUE(tight.lowered());

  std::vector<std::future<std::string>> answers;
  for (auto& client : waiting) {
    answers.push_back(std::async(std::launch::async, [&client, this] {
      return client->health(port, std::chrono::seconds(10));
    }));
  }
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  for (auto& answer : answers) {
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  tight.restore();
  const auto cpu = [](const rusage& u) {
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  // A loop that spins on the failing accept would burn the whole half second.
  EXPECT_LT(cpu(after) - cpu(before), std::chrono::milliseconds(250));
  finish_handled(*handled, gate);
  for (auto& answer : answers) EXPECT_TRUE(answer.get().starts_with("HTTP/1.1 200"));
}

// Descriptors run out while idle connections hold them: those waiting for
// a request head longest (a kept-alive one between requests, then the
// oldest that never sent one) are closed, a few at a time, so that a new
// client gets in at once; a request being handled stays.
TEST_F(ServerTest, OutOfDescriptorsConnectionsWaitingForAHeadGiveWay) {
  start();
  const auto handled = handled_request(port, gate);
  RawConnection kept(port);
  kept.send("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(kept.read_response());
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    idle.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  LateClient newcomer;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all accepted
  NoFreeDescriptors tight;
  ASSERT_TRUE(tight.lowered());

  const auto answer = newcomer.health(port, std::chrono::seconds(5));
  tight.restore();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(kept.closed_within(std::chrono::seconds(5)));
  // Oldest first: the closed ones are the first few, the newest stay.
  std::size_t closed = 0;
  while (closed < idle.size() && idle[closed]->closed_within(std::chrono::milliseconds(200))) {
    ++closed;
  }
  EXPECT_GT(closed, 0u);
  EXPECT_LT(closed, idle.size() / 2);
  for (std::size_t i = closed; i < idle.size(); ++i) {
    EXPECT_FALSE(idle[i]->closed_within(std::chrono::milliseconds(10))) << i;
  }
  finish_handled(*handled, gate);
}

// Descriptors run out while bodies crawl: the slowest bodies give way (a
// stalled one before one that moves), so that a new client gets in, while
// an upload at 10 KB/s, an answer being written and a request being
// handled all stay.
TEST_F(ServerTest, OutOfDescriptorsTheSlowestBodiesGiveWay) {
  start();
  const auto handled = handled_request(port, gate);
  // Asks for an answer larger than the socket buffers and reads none of it
  // yet: the server is writing it.
  RawConnection answered(port);
  answered.send("GET /api/v1/big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(port));
    stalled.back()->send("POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\na");
  }
  const auto every = std::chrono::milliseconds(100);
  // For 4 s, longer than the newcomer waits: two at 2 KB/s, under the rate
  // that is spared but faster than the stalled, and one at 20 KB/s.
  std::vector<std::future<std::optional<testing::RawResponse>>> crawling;
  for (int i = 0; i < 2; ++i) {
    crawling.push_back(std::async(std::launch::async, [&] { return trickle(8'000, 200, every); }));
  }
  auto steady = std::async(std::launch::async, [&] { return trickle(80'000, 2'000, every); });
  LateClient newcomer;
  // Long enough for the rates to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  NoFreeDescriptors tight;
  ASSERT_TRUE(tight.lowered());

  const auto answer = newcomer.health(port, std::chrono::seconds(3));
  tight.restore();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  const auto closed = std::count_if(stalled.begin(), stalled.end(), [](const auto& connection) {
    return connection->closed_within(std::chrono::milliseconds(200));
  });
  EXPECT_GT(closed, 0);
  for (auto& body : crawling) {
    const auto done = body.get();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->body, "bytes=8000");
  }
  const auto uploaded = steady.get();
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->body, "bytes=80000");
  answered.set_timeout(std::chrono::seconds(10));
  const auto big = answered.read_response();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body.size(), kBigAnswer);
  finish_handled(*handled, gate);
}

// A body must keep a minimum rate once its grace has passed: one that
// trickles is cut, one at 10 KB/s (far above the floor) runs to its end.
TEST_F(ServerTest, ABodyBelowTheMinimumRateIsCutAfterTheGrace) {
  options.rate_grace = std::chrono::milliseconds(400);
  start();
  const auto every = std::chrono::milliseconds(100);
  // 10 bytes a second against a floor of 500; it would take 10 s.
  EXPECT_FALSE(trickle(100, 1, every));
  const auto steady = trickle(20'000, 1'000, every);
  ASSERT_TRUE(steady);
  EXPECT_EQ(steady->body, "bytes=20000");
}

// An answer is held to the same floor: a reader that takes it more slowly
// is cut after the grace, one that keeps up gets all of it. Both for an
// answer from memory and for a file.
TEST_F(ServerTest, AnAnswerReadBelowTheMinimumRateIsCut) {
  options.rate_grace = std::chrono::milliseconds(300);
  options.min_rate = 4 << 20;
  start();
  write(root / "static" / "big.bin", std::string(kBigAnswer, 'b'));
  for (const std::string_view target : {"/api/v1/big", "/big.bin"}) {
    SCOPED_TRACE(target);
    const auto request = fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", target);
    const auto whole = raw_request(port, request);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body.size(), kBigAnswer);
    // Some 400 KB/s for 2.5 s, far under the floor: by then the server has
    // ended the answer, and what comes after is what its socket held.
    EXPECT_LT(read_slowly(request, std::chrono::milliseconds(2'500)), kBigAnswer);
  }
}

// Bodies being held share one budget: once it is spent a body is refused
// 503, and what a body took comes back once its handler is done with it,
// also when that handler runs on another thread.
TEST_F(ServerTest, BodiesBeyondTheBudgetAreAnswered503UntilTheHeldOnesAreReleased) {
  options.body_budget = 256 * 1024;
  options.stranger_body_budget = options.body_budget;
  start();
  // Bodies held by their handlers (on the worker pool, or waiting for it)
  // until one finds the budget spent.
  constexpr std::size_t kHeld = 40'000;
  const auto held_upload =
      fmt::format("POST /api/v1/gated/upload HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}",
                  kHeld, std::string(kHeld, 'b'));
  std::vector<std::unique_ptr<RawConnection>> held;
  std::optional<testing::RawResponse> refused;
  while (!refused && held.size() < 20) {
    auto connection = std::make_unique<RawConnection>(port);
    connection->set_timeout(std::chrono::milliseconds(300));
    connection->send(held_upload);
    refused = connection->read_response();
    if (!refused) held.push_back(std::move(connection));
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, R"({"error_key":"error.unavailable"})");
  EXPECT_EQ(refused->header("retry-after"), "1");
  // Each held at least its body, and together no more than the budget.
  EXPECT_GE(held.size(), 2u);
  EXPECT_LE(held.size(), options.body_budget / kHeld);

  gate.open();
  for (auto& connection : held) {
    connection->set_timeout(std::chrono::seconds(10));
    const auto released = connection->read_response();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->body, "bytes=" + std::to_string(kHeld));
  }
  held.clear();
  const auto upload = [](std::string_view framing, std::string_view body) {
    return fmt::format("POST /api/v1/upload HTTP/1.1\r\nHost: x\r\n{}\r\n\r\n{}", framing, body);
  };
  const std::string body(100'000, 'c');
  EXPECT_EQ(raw_request(port, upload("Content-Length: 100000", body))->body, "bytes=100000");
  EXPECT_EQ(raw_request(port, upload("Transfer-Encoding: chunked",
                                     fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body)))
                ->body,
            "bytes=100000");
}

// A request that finds the budget spent, too little left for its body to
// begin, is answered 503 at once, before its body is read and instead of a
// 100 Continue, and its connection is closed.
TEST_F(ServerTest, ARequestThatFindsTheBudgetSpentIsAnswered503BeforeItsBody) {
  options.body_budget = 1'000;
  start();
  const std::string spent[] = {
      "POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nc",
      "POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "1\r\nc\r\n0\r\n\r\n",
      "POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nx-admit: 1\r\nContent-Length: 1\r\n"
      "Expect: 100-continue\r\n\r\n",
  };
  for (const auto& request : spent) {
    RawConnection connection(port);
    connection.set_timeout(std::chrono::seconds(5));
    connection.send(request);
    const auto answer = connection.read_response();
    ASSERT_TRUE(answer) << request;
    EXPECT_EQ(answer->status, 503) << request;
    EXPECT_EQ(answer->body, R"({"error_key":"error.unavailable"})") << request;
    EXPECT_EQ(answer->header("retry-after"), "1") << request;
    EXPECT_TRUE(connection.closed_within(std::chrono::seconds(5))) << request;
  }
  // A route without a body is not held back.
  EXPECT_EQ(raw_request(port, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n")->status, 200);
}

// A body takes from the budget what has arrived, not what it announces: a
// head announcing the largest body and sending nothing holds next to
// nothing.
TEST_F(ServerTest, ABodyIsChargedForWhatArrivesNotWhatItAnnounces) {
  options.body_budget = 4 * kBodyLimit;
  options.stranger_body_budget = options.body_budget;
  start();
  std::vector<std::unique_ptr<RawConnection>> announcing;
  for (int i = 0; i < 8; ++i) {
    announcing.push_back(std::make_unique<RawConnection>(port));
    announcing.back()->send(
        fmt::format("POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}",
                    kBodyLimit, std::string(1'000, 'a')));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto answer = raw_request(
      port, fmt::format("POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}",
                        kBodyLimit, std::string(kBodyLimit, 'b')));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "bytes=" + std::to_string(kBodyLimit));
}

// Requests that no layer admits (strangers) hold only their part of the
// budget between them: once it is spent they are answered 503 while an
// admitted caller's body is still taken; a stranger gets in again once the
// held bodies are gone.
TEST_F(ServerTest, StrangersHoldOnlyTheirPartOfTheBudget) {
  options.body_budget = 4 << 20;
  options.stranger_body_budget = 256 * 1024;
  start();
  // 60,000 of an announced 65,536 bytes, then holding.
  const auto holding = [](bool admitted) {
    return fmt::format(
        "POST /api/v1/upload HTTP/1.1\r\nHost: x\r\n{}Content-Length: 65536\r\n\r\n{}",
        admitted ? "x-admit: 1\r\n" : "", std::string(60'000, 'h'));
  };
  std::vector<std::unique_ptr<RawConnection>> strangers;
  std::optional<testing::RawResponse> refused;
  while (!refused && strangers.size() < 40) {
    auto connection = std::make_unique<RawConnection>(port);
    connection->set_timeout(std::chrono::milliseconds(300));
    connection->send(holding(false));
    refused = connection->read_response();
    if (!refused) strangers.push_back(std::move(connection));
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->header("retry-after"), "1");
  // The bodies held, at least as large as what arrived, stay within the part.
  EXPECT_GE(strangers.size(), 1u);
  EXPECT_LT(strangers.size(), options.stranger_body_budget / 60'000);

  // An admitted caller is not held back by them.
  std::vector<std::unique_ptr<RawConnection>> admitted;
  for (int i = 0; i < 8; ++i) {
    admitted.push_back(std::make_unique<RawConnection>(port));
    admitted.back()->set_timeout(std::chrono::milliseconds(300));
    admitted.back()->send(holding(true));
    EXPECT_FALSE(admitted.back()->read_response()) << i;  // held, not refused
  }
  const auto upload = fmt::format(
      "POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nx-admit: 1\r\nContent-Length: {}\r\n\r\n{}",
      kBodyLimit, std::string(kBodyLimit, 'b'));
  const auto answer = raw_request(port, upload);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "bytes=" + std::to_string(kBodyLimit));

  strangers.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto stranger =
      raw_request(port, "POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->body, "bytes=3");
}

// A chunk header (its size and extensions) and the trailer section each
// have a limit; beyond it the request is refused as bad chunked framing and
// the connection closed, however the bytes keep coming. Within them, and
// in chunks as small as they come, a body is read as sent.
TEST_F(ServerTest, ChunkHeadersAndTrailersHaveLimits) {
  start();
  struct Case {
    std::string_view name;
    std::string body;  // after the head
    int status;
    std::string answer;
  };
  const auto lines = [](std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += "X-Trailer: " + std::string(50, 't') + "\r\n";
    return out;
  };
  std::string tiny;
  for (int i = 0; i < 1'000; ++i) tiny += "1\r\nx\r\n";
  const Case cases[] = {
      {"a chunk header that never ends", "1;ext=" + std::string(1 << 20, 'e'), 400,
       "Failed to buffer the request body: chunk header limit exceeded"},
      {"a long chunk header, ended", "1;ext=" + std::string(8'000, 'e') + "\r\nx\r\n0\r\n\r\n", 400,
       "Failed to buffer the request body: chunk header limit exceeded"},
      {"a last chunk's long header", "0;ext=" + std::string(8'000, 'e') + "\r\n\r\n", 400,
       "Failed to buffer the request body: chunk header limit exceeded"},
      {"a trailer that never ends", "1\r\nx\r\n0\r\n" + lines(1 << 20), 400,
       "Failed to buffer the request body: trailer limit exceeded"},
      {"a chunk header within the limit", "1;ext=" + std::string(3'000, 'e') + "\r\nx\r\n0\r\n\r\n",
       200, "bytes=1"},
      {"trailers within the limit", "1\r\nx\r\n0\r\n" + lines(60'000) + "\r\n", 200, "bytes=1"},
      {"a thousand chunks of a byte", tiny + "0\r\n\r\n", 200, "bytes=1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(port);
    connection.set_timeout(std::chrono::seconds(5));
    connection.send(
        "POST /api/v1/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body);
    const auto answer = connection.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.answer);
    if (c.status == 400) {
      EXPECT_TRUE(connection.closed_within(std::chrono::seconds(5)));
    }
  }
}

TEST_F(ServerTest, FramingThatCouldSmuggleIsRefused) {
  start();
  struct Case {
    std::string_view name;
    std::string head;  // after the request line, before the blank line
    std::string_view version = "HTTP/1.1";
    int status = 400;
  };
  const std::string json = "Content-Type: application/json\r\n";
  const Case cases[] = {
      {"chunked", json + "Transfer-Encoding: chunked\r\nHost: x\r\n", "HTTP/1.1", 200},
      {"chunked in capitals, blanks around", json + "Transfer-Encoding:  Chunked \r\nHost: x\r\n",
       "HTTP/1.1", 200},
      {"length only", json + "Content-Length: 2\r\nHost: x\r\n", "HTTP/1.1", 200},
      {"HTTP/1.0 without Host", json + "Content-Length: 2\r\n", "HTTP/1.0", 200},
      {"unknown coding", json + "Transfer-Encoding: gzip\r\nHost: x\r\n"},
      {"chunked not last", json + "Transfer-Encoding: chunked, identity\r\nHost: x\r\n"},
      {"coding before chunked", json + "Transfer-Encoding: gzip, chunked\r\nHost: x\r\n"},
      {"not quite chunked", json + "Transfer-Encoding: xchunked\r\nHost: x\r\n"},
      {"two fields", json + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nHost: x\r\n"},
      {"coding then length",
       json + "Transfer-Encoding: identity\r\nContent-Length: 2\r\nHost: x\r\n"},
      {"chunked then length",
       json + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\nHost: x\r\n"},
      {"length then chunked",
       json + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\nHost: x\r\n"},
      {"HTTP/1.0 chunked", json + "Transfer-Encoding: chunked\r\nHost: x\r\n", "HTTP/1.0"},
      {"HTTP/1.1 without Host", json + "Content-Length: 2\r\n"},
      {"two Host fields", json + "Content-Length: 2\r\nHost: x\r\nHost: y\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool chunked = c.head.find("Transfer-Encoding") != std::string::npos;
    const std::string body = chunked ? "2\r\n{}\r\n0\r\n\r\n" : "{}";
    RawConnection connection(port);
    // The upload route takes any body, none included: only the framing
    // check can refuse these.
    connection.send("POST /api/v1/upload " + std::string(c.version) + "\r\n" + c.head + "\r\n" +
                    body + "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(response->body, "");
      // Nothing after a refused head is read as a request of its own.
      EXPECT_TRUE(connection.closed_within(std::chrono::seconds(10)));
    } else {
      EXPECT_EQ(response->body, "bytes=2");
    }
  }
}

TEST_F(ServerTest, EachInternalErrorIsLoggedOnce) {
  start();
  brevano::testing::LogCapture log("brevano::http");
  for (const std::string_view path :
       {"/api/v1/disk/secret-token", "/api/v1/refused", "/api/v1/throws", "/api/v1/health"}) {
    ASSERT_TRUE(raw_request(port, "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // The route's template, never the path's own segments.
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          R"(error|brevano::http|internal error on GET /api/v1/disk/:id: Storage("database or disk is full"))",
          R"(error|brevano::http|internal error on GET /api/v1/throws: Internal(handler threw: handler fault))"}));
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
