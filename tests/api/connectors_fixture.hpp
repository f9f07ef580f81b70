// The integrations API against the real server, with fake outside services
// on 127.0.0.1: an administrator signed in, a fixed today, and helpers that
// create integrations through the API and read the run log and the books.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api_fixture.hpp"
#include "net/fake_receiver.hpp"

namespace brevano::api::testing {

class ConnectorsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    today_ = core::Date::parse("2025-06-01");
    start_signed_in();
  }

  // A new integration of `company` made through the API; its id.
  std::string add_integration(std::string_view provider, std::string_view config,
                              std::string_view credentials, std::string_view company = "default",
                              std::int64_t interval = 0) {
    const std::string body = R"({"company_id":")" + std::string(company) + R"(","provider":")" +
                             std::string(provider) + R"(","name":"Koppeling","config":)" +
                             std::string(config) + R"(,"credentials":)" + std::string(credentials) +
                             R"(,"sync_interval_minutes":)" + std::to_string(interval) + "}";
    return created_id(post("/api/v1/integrations", body, admin_));
  }

  // {"base_url":"http://127.0.0.1:<port>"} and the same under api_base.
  static std::string base_url(const brevano::testing::FakeReceiver& fake) {
    return R"({"base_url":")" + fake.url("") + R"("})";
  }
  static std::string api_base(const brevano::testing::FakeReceiver& fake) {
    return R"({"api_base":")" + fake.url("") + R"("})";
  }

  Answer sync(std::string_view id, std::string_view query = "") {
    return post("/api/v1/integrations/" + std::string(id) + "/sync" + std::string(query), "",
                admin_);
  }

  // The run log as "status|processed|skipped|note", oldest first.
  std::vector<std::string> runs(std::string_view id) {
    auto rows = pool_->fetch_all(
        "SELECT status || '|' || processed || '|' || skipped || '|' || ifnull(note, 'NULL') FROM "
        "integration_runs WHERE integration_id = ?1 ORDER BY rowid",
        [](storage::Row& row) { return row.text_at(0); }, id);
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<std::string>{});
  }

  // The integration's "cursor|status|note".
  std::string last_sync(std::string_view id) {
    auto row = pool_->fetch_one(
        "SELECT ifnull(last_cursor, 'NULL') || '|' || ifnull(last_status, 'NULL') || '|' || "
        "ifnull(last_note, 'NULL') FROM integrations WHERE id = ?1",
        [](storage::Row& row) { return row.text_at(0); }, id);
    EXPECT_TRUE(row) << id;
    return row.value_or("");
  }

  std::string text(std::string_view sql) {
    auto value = pool_->fetch_one(sql, [](storage::Row& row) { return row.text_at(0); });
    EXPECT_TRUE(value) << sql;
    return value.value_or("");
  }

  // Invoices 2025-0001 and 2025-0002 of relation 000001, sent, 121.00 each.
  void add_open_invoices() {
    add_relation("default", "000001");
    for (const auto& [id, number] : {std::pair{"inv1", "2025-0001"}, {"inv2", "2025-0002"}}) {
      auto document = sample_document("default", id, invoicing::DocKind::Invoice, number);
      document.status = invoicing::InvoiceStatus::Sent;
      add_document(document);
    }
  }
};

}  // namespace brevano::api::testing
