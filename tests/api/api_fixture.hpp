// The API in-process: a fresh migrated database in a temporary folder, the
// real router over an AppState, and the server on 127.0.0.1 with a static
// folder of its own, driven over HTTP with cpp-httplib's client.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "api/router.hpp"
#include "auth/password.hpp"
#include "auth/secret.hpp"
#include "core/date.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "invoicing/invoice.hpp"
#include "relations/relation.hpp"
#include "storage/db.hpp"
#include "storage/invoices.hpp"
#include "storage/migrations.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"
#include "storage/users.hpp"

namespace brevano::api::testing {

struct Answer {
  int status = 0;
  std::string body;
  std::string content_type;
};

// A file download: its headers as well as its body.
struct Download {
  int status = 0;
  std::string content_type;
  std::string disposition;
  bool has_disposition = false;
  std::string body;
};

// One item line of 1 x 100.00 at the standard rate: gross 121.00.
inline constexpr std::string_view kLine =
    R"({"line_nr":1,"description":"Advies","quantity":"1","unit_price":"100.00","vat":"standard"})";

// The body of a refusal with the given key.
inline std::string error_body(std::string_view key) {
  return R"({"error_key":")" + std::string(key) + R"("})";
}

// The id in the answer to a create or derive request ("" when there is none).
inline std::string created_id(const Answer& answer) {
  std::smatch m;
  if (!std::regex_match(answer.body, m, std::regex(R"re(\{"id":"([0-9a-f]{32})".*)re"))) {
    ADD_FAILURE() << answer.status << " " << answer.body;
    return "";
  }
  return m[1];
}

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "brevano-api-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    std::filesystem::create_directories(dir_ / "static");
    std::ofstream(dir_ / "static" / "index.html") << "<h1>front</h1>";
    auto opened = storage::Pool::open((dir_ / "brevano.db").string());
    ASSERT_TRUE(opened) << opened.error().display();
    pool_ = *opened;
    auto migrated = storage::run_migrations(*pool_);
    ASSERT_TRUE(migrated) << migrated.error().display();
  }

  void TearDown() override {
    if (server_) server_->stop();
    server_.reset();
    pool_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Starts the server; tests call it once, after any setting of their own.
  void start(bool single_user = false, std::uint64_t heavy_max = 20) {
    auto state = std::make_shared<AppState>();
    state->pool = pool_;
    state->login_limiter = std::make_shared<http::RateLimiter>(5, 900);
    state->heavy_limiter = std::make_shared<http::RateLimiter>(heavy_max, 300);
    state->secret_key = std::make_shared<const auth::SecretKey>();
    state->started_at = std::chrono::system_clock::now();
    state->single_user = single_user;
    if (today_) state->today = [today = *today_] { return today; };
    state_ = state;
    http::StaticFiles files(dir_ / "static");
    auto started = http::Server::start(
        api_router(state_), [files](const http::Request& r) { return files.serve(r); },
        http::ServerOptions{.io_threads = 4, .blocking_threads = 2});
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
  }

  // A user made directly in the store; its id.
  std::string add_user(std::string_view name, std::string_view password, bool admin,
                       std::optional<std::string_view> email = std::nullopt) {
    auto hash = auth::hash_password(password);
    EXPECT_TRUE(hash);
    auto id = storage::insert_user(*pool_, name, hash.value_or(""), email, admin);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or("");
  }

  Answer request(std::string_view method, std::string_view path,
                 std::optional<std::string_view> token = std::nullopt,
                 std::optional<std::string_view> body = std::nullopt,
                 std::string_view content_type = "application/json") {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(60, 0);
    httplib::Headers headers;
    if (token) headers.emplace("x-session-id", std::string(*token));
    const std::string p(path);
    const std::string b(body.value_or(""));
    const std::string ct(content_type);
    httplib::Result result = [&] {
      if (method == "GET") return client.Get(p.c_str(), headers);
      if (method == "DELETE") {
        return body ? client.Delete(p.c_str(), headers, b, ct.c_str())
                    : client.Delete(p.c_str(), headers);
      }
      if (method == "PUT") return client.Put(p.c_str(), headers, b, ct.c_str());
      return client.Post(p.c_str(), headers, b, ct.c_str());
    }();
    if (!result) {
      ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(result.error());
      return {};
    }
    return {result->status, result->body, result->get_header_value("Content-Type")};
  }

  Answer get(std::string_view path, std::optional<std::string_view> token = std::nullopt) {
    return request("GET", path, token);
  }
  Answer post(std::string_view path, std::string_view body,
              std::optional<std::string_view> token = std::nullopt) {
    return request("POST", path, token, body);
  }
  Answer put(std::string_view path, std::string_view body,
             std::optional<std::string_view> token = std::nullopt) {
    return request("PUT", path, token, body);
  }
  Answer del(std::string_view path, std::optional<std::string_view> token = std::nullopt) {
    return request("DELETE", path, token);
  }

  // Signs in through the API; the session token.
  std::string login(std::string_view name, std::string_view password) {
    const auto answer =
        post("/api/v1/auth/login", std::string(R"({"username":")") + std::string(name) +
                                       R"(","password":")" + std::string(password) + R"("})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto at = answer.body.find("\"session_id\":\"");
    if (at == std::string::npos) return {};
    return answer.body.substr(at + 14, 32);
  }

  // An administrator "root" and a normal user "clerk", then the server;
  // both signed in unless single-user mode is on.
  void start_signed_in(bool single_user = false) {
    admin_id_ = add_user("root", "root-password", true);
    clerk_id_ = add_user("clerk", "clerk-password", false);
    start(single_user);
    if (!single_user) {
      admin_ = login("root", "root-password");
      clerk_ = login("clerk", "clerk-password");
    }
  }

  // GET of a file, signed in as the clerk unless `signed_in` is false.
  Download download(std::string_view path, bool signed_in = true) {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(60, 0);
    httplib::Headers headers;
    if (signed_in) headers.emplace("x-session-id", clerk_);
    auto result = client.Get(std::string(path).c_str(), headers);
    if (!result) {
      ADD_FAILURE() << path << ": " << httplib::to_string(result.error());
      return {};
    }
    return {result->status, result->get_header_value("Content-Type"),
            result->get_header_value("Content-Disposition"),
            result->has_header("Content-Disposition"), result->body};
  }

  // Relations, documents and settings written directly to the store.
  void add_relation(const relations::Relation& relation) {
    storage::SqliteRelationRepository repository(*pool_);
    ASSERT_TRUE(repository.insert(relation));
  }
  void add_relation(std::string_view company, std::string_view id,
                    std::string_view name = "Klant BV") {
    add_relation(relation_of(company, id, name));
  }
  static relations::Relation relation_of(std::string_view company, std::string_view id,
                                         std::string_view name) {
    relations::Relation relation;
    relation.company_id = company;
    relation.id = id;
    relation.name = name;
    return relation;
  }
  // A document of relation 000001 dated 2025-03-01 with one line of 2 x 50.00.
  static invoicing::Invoice sample_document(std::string_view company, std::string_view id,
                                            invoicing::DocKind kind,
                                            std::optional<std::string> number) {
    invoicing::Invoice document;
    document.company_id = company;
    document.id = id;
    document.kind = kind;
    document.number = std::move(number);
    document.relation_id = "000001";
    document.issue_date = *core::Date::parse("2025-03-01");
    invoicing::InvoiceLine line;
    line.line_nr = 1;
    line.description = "Advies";
    line.quantity = "2";
    line.unit_price = "50.00";
    document.lines.push_back(line);
    return document;
  }
  void add_document(const invoicing::Invoice& document) {
    storage::SqliteInvoiceRepository repository(*pool_);
    ASSERT_TRUE(repository.insert(document));
  }
  void add_document(std::string_view company, std::string_view id, invoicing::DocKind kind,
                    std::optional<std::string> number) {
    add_document(sample_document(company, id, kind, std::move(number)));
  }
  void set(std::string_view company, std::string_view key, std::string_view value) {
    ASSERT_TRUE(storage::set_setting(*pool_, company, key, value));
  }
  // A setting stored encrypted with the running server's key.
  void set_secret(std::string_view company, std::string_view key, std::string_view plain) {
    auto stored = auth::encrypt_secret(plain, *state_->secret_key);
    ASSERT_TRUE(stored);
    set(company, key, *stored);
  }

  std::string id_of(std::string_view username) {
    auto id = pool_->fetch_one(
        "SELECT id FROM users WHERE username = ?1",
        [](storage::Row& row) { return row.text_at(0); }, username);
    EXPECT_TRUE(id) << username;
    return id.value_or("");
  }

  std::int64_t count(std::string_view sql) {
    auto value = pool_->fetch_one(sql, [](storage::Row& row) { return row.integer_at(0); });
    EXPECT_TRUE(value) << value.error().display();
    return value.value_or(-1);
  }
  void exec(std::string_view sql) {
    auto ran = pool_->execute(sql);
    ASSERT_TRUE(ran) << ran.error().display();
  }

  std::filesystem::path dir_;
  // The server's today, when a test fixes it before start().
  std::optional<core::Date> today_;
  std::shared_ptr<storage::Pool> pool_;
  StateHandle state_;
  std::unique_ptr<http::Server> server_;
  std::string admin_id_, clerk_id_, admin_, clerk_;
};

}  // namespace brevano::api::testing
