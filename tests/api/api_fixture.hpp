// The API in-process: a fresh migrated database in a temporary folder, the
// real router over an AppState, and the server on 127.0.0.1 with a static
// folder of its own, driven over HTTP with cpp-httplib's client. The
// members that do the work live in api_fixture.cpp, compiled once.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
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
std::string created_id(const Answer& answer);

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override;

  void TearDown() override;

  // Starts the server; tests call it once, after any setting of their own.
  void start(bool single_user = false, std::uint64_t heavy_max = 20);

  // A user made directly in the store; its id.
  std::string add_user(std::string_view name, std::string_view password, bool admin,
                       std::optional<std::string_view> email = std::nullopt);

  Answer request(std::string_view method, std::string_view path,
                 std::optional<std::string_view> token = std::nullopt,
                 std::optional<std::string_view> body = std::nullopt,
                 std::string_view content_type = "application/json");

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

  // A new integration API key of `company`, made by the administrator
  // through POST /api/v1/api-keys; its token.
  std::string make_key(std::string_view company);
  static std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }
  // A request with the Authorization header `authorization` (none when
  // absent) instead of a session.
  Answer call_as(std::optional<std::string_view> authorization, std::string_view method,
                 std::string_view path, std::optional<std::string_view> body = std::nullopt);

  // Signs in through the API; the session token.
  std::string login(std::string_view name, std::string_view password);

  // An administrator "root" and a normal user "clerk", then the server;
  // both signed in unless single-user mode is on.
  void start_signed_in(bool single_user = false);

  // GET of a file, signed in as the clerk unless `signed_in` is false.
  Download download(std::string_view path, bool signed_in = true);
  // POST of a JSON body that answers a file, signed in as the clerk.
  Download post_download(std::string_view path, std::string_view body);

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
  // The company `default` sends its e-mail through the plain SMTP server on
  // 127.0.0.1 at `port`, from the given sender.
  void use_smtp(int port, std::string_view from_email = "boekhouding@example.com",
                std::string_view from_name = "Mijn bedrijf") {
    set("default", "smtp_host", "127.0.0.1");
    set("default", "smtp_port", std::to_string(port));
    set("default", "smtp_starttls", "false");
    set("default", "smtp_from_email", from_email);
    set("default", "smtp_from_name", from_name);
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
  // Run on the state before the server starts (a fixed clock, say).
  std::function<void(AppState&)> prepare_state_;
  StateHandle state_;
  std::unique_ptr<http::Server> server_;
  std::string admin_id_, clerk_id_, admin_, clerk_;
};

}  // namespace brevano::api::testing
