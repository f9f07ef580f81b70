/*
 * Gives a test its own folder, migrated database and HTTP server, then drives that server as a
 * client would. SetUp prepares the folder and the pool, start() puts the pool in an AppState and
 * launches the server, and TearDown stops it before deleting the folder. Users are inserted
 * straight through the pool, while logins, keys and downloads go over HTTP, so those need start()
 * or start_signed_in() first. A transport failure is recorded as a test failure and yields a
 * result with status 0 instead of ending the test.
 */
#include "api_fixture.hpp"

#include <httplib.h>
#include <stdlib.h>

#include <regex>

#include "json/value.hpp"

namespace brevano::api::testing {

// The whole body must match, so `id` has to be the first field and exactly 32 lowercase hex
// digits; whatever follows it is accepted.
std::string created_id(const Answer& answer) {
  std::smatch m;
  if (!std::regex_match(answer.body, m, std::regex(R"re(\{"id":"([0-9a-f]{32})".*)re"))) {
    ADD_FAILURE() << answer.status << " " << answer.body;
    return "";
  }
  return m[1];
}

void ApiTest::SetUp() {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "brevano-api-XXXXXX").string();
  dir_ = mkdtemp(pattern.data());
  std::filesystem::create_directories(dir_ / "static");
  std::ofstream(dir_ / "static" / "index.html") << "<h1>front</h1>";
  auto opened = storage::Pool::open((dir_ / "brevano.db").string());
  // A fatal failure here skips the test body but still runs TearDown, which therefore copes with a
  // server that never started.
  ASSERT_TRUE(opened) << opened.error().display();
  pool_ = *opened;
  auto migrated = storage::run_migrations(*pool_);
  ASSERT_TRUE(migrated) << migrated.error().display();
}

void ApiTest::TearDown() {
  // Stop serving before the database folder disappears, so that no request runs against deleted
  // files.
  if (server_) server_->stop();
  server_.reset();
  pool_.reset();
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, so leftovers don't fail the
  // test.
  std::filesystem::remove_all(dir_, ignored);
}

void ApiTest::start(bool single_user, std::uint64_t heavy_max) {
  auto state = std::make_shared<AppState>();
  state->pool = pool_;
  state->store = std::make_shared<storage::SqliteStore>(*pool_);
  state->login_limiter = std::make_shared<http::RateLimiter>(5, 900);
  state->heavy_limiter = std::make_shared<http::RateLimiter>(heavy_max, 300);
  state->secret_key = std::make_shared<const auth::SecretKey>();
  state->webhook_sender = std::make_shared<connect::WebhookSender>();
  state->started_at = std::chrono::system_clock::now();
  state->single_user = single_user;
  // The lambda holds its own copy of the date; changing today_ after start() has no effect on the
  // server.
  if (today_) state->today = [today = *today_] { return today; };
  // Runs after the defaults above, so a test can replace any of them, today's date included.
  if (prepare_state_) prepare_state_(*state);
  state_ = state;
  http::StaticFiles files(dir_ / "static");
  // `files` is captured by value because the handler outlives this function.
  auto started = http::Server::start(
      api_router(state_), [files](const http::Request& r) { return files.serve(r); },
      http::ServerOptions{.io_threads = 4, .blocking_threads = 2, .peer_threads = 2});
  ASSERT_TRUE(started) << started.error().display();
  server_ = std::move(*started);
}

std::string ApiTest::add_user(std::string_view name, std::string_view password, bool admin,
                              std::optional<std::string_view> email) {
  auto hash = auth::hash_password(password);
  // EXPECT rather than ASSERT: a fatal assertion returns void, which a function returning a string
  // can't do.
  EXPECT_TRUE(hash);
  auto id = storage::insert_user(*pool_, name, hash.value_or(""), email, admin);
  EXPECT_TRUE(id) << id.error().display();
  return id.value_or("");
}

namespace {

// One request to the server on `port` with the given headers.
Answer send(int port, std::string_view method, std::string_view path,
            const httplib::Headers& headers, std::optional<std::string_view> body,
            std::string_view content_type) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  // The client takes null-terminated strings and a string_view need not be terminated, hence the
  // copies.
  const std::string p(path);
  const std::string b(body.value_or(""));
  const std::string ct(content_type);
  // GET drops the body and DELETE sends one only when given. PUT and POST send an empty body when
  // none is given, and any method name not tested for here goes out as POST.
  httplib::Result result = [&] {
    if (method == "GET") return client.Get(p.c_str(), headers);
    if (method == "DELETE") {
      return body ? client.Delete(p.c_str(), headers, b, ct.c_str())
                  : client.Delete(p.c_str(), headers);
    }
    if (method == "PUT") return client.Put(p.c_str(), headers, b, ct.c_str());
    return client.Post(p.c_str(), headers, b, ct.c_str());
  }();
  // False only when no response arrived; a 404 or 500 is a normal result that the caller checks.
  if (!result) {
    ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(result.error());
    return {};
  }
  return {result->status, result->body, result->get_header_value("Content-Type")};
}

}  // namespace

// Without a token no session header is sent, which is how tests make an unauthenticated call.
Answer ApiTest::request(std::string_view method, std::string_view path,
                        std::optional<std::string_view> token, std::optional<std::string_view> body,
                        std::string_view content_type) {
  httplib::Headers headers;
  if (token) headers.emplace("x-session-id", std::string(*token));
  return send(server_->port(), method, path, headers, body, content_type);
}

// Needs admin_ from start_signed_in(). The company is pasted into the JSON unescaped, so it must
// not contain quotes or backslashes.
std::string ApiTest::make_key(std::string_view company) {
  const auto answer =
      post("/api/v1/api-keys",
           R"({"name":"Webshop","company_id":")" + std::string(company) + R"("})", admin_);
  EXPECT_EQ(answer.status, 200) << answer.body;
  auto parsed = json::parse(answer.body);
  // Each step passes null on, so an unparsable body, a missing token or one that isn't a string
  // ends as "".
  const auto* token = parsed ? parsed->find("token") : nullptr;
  const auto* text = token ? token->as_string() : nullptr;
  return text ? *text : std::string();
}

Answer ApiTest::call_as(std::optional<std::string_view> authorization, std::string_view method,
                        std::string_view path, std::optional<std::string_view> body) {
  httplib::Headers headers;
  if (authorization) headers.emplace("Authorization", std::string(*authorization));
  return send(server_->port(), method, path, headers, body, "application/json");
}

std::string ApiTest::login(std::string_view name, std::string_view password) {
  const auto answer =
      post("/api/v1/auth/login", std::string(R"({"username":")") + std::string(name) +
                                     R"(","password":")" + std::string(password) + R"("})");
  EXPECT_EQ(answer.status, 200) << answer.body;
  const auto at = answer.body.find("\"session_id\":\"");
  if (at == std::string::npos) return {};
  // The searched text `"session_id":"` is 14 characters long, so a match at 1 puts the token at 15
  // to 46.
  return answer.body.substr(at + 14, 32);
}

// The users go in before the server starts, the logins after it because they are HTTP calls. In
// single-user mode admin_ and clerk_ stay empty.
void ApiTest::start_signed_in(bool single_user) {
  admin_id_ = add_user("root", "root-password", true);
  clerk_id_ = add_user("clerk", "clerk-password", false);
  start(single_user);
  if (!single_user) {
    admin_ = login("root", "root-password");
    clerk_ = login("clerk", "clerk-password");
  }
}

namespace {

Download as_download(std::string_view path, const httplib::Result& result) {
  if (!result) {
    ADD_FAILURE() << path << ": " << httplib::to_string(result.error());
    return {};
  }
  // An absent header and an empty one both read as "", so presence is recorded separately.
  return {result->status, result->get_header_value("Content-Type"),
          result->get_header_value("Content-Disposition"),
          result->has_header("Content-Disposition"), result->body};
}

}  // namespace

Download ApiTest::download(std::string_view path, bool signed_in) {
  httplib::Client client("127.0.0.1", server_->port());
  client.set_read_timeout(60, 0);
  httplib::Headers headers;
  if (signed_in) headers.emplace("x-session-id", clerk_);
  return as_download(path, client.Get(std::string(path).c_str(), headers));
}

Download ApiTest::post_download(std::string_view path, std::string_view body) {
  httplib::Client client("127.0.0.1", server_->port());
  client.set_read_timeout(60, 0);
  return as_download(path, client.Post(std::string(path).c_str(), {{"x-session-id", clerk_}},
                                       std::string(body), "application/json"));
}

}  // namespace brevano::api::testing
