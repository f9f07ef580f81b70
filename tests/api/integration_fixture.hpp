// The integration API in-process: the real server with an administrator, an
// API key of the company "acme" made through the API-keys endpoint, and
// requests that carry that key (or any Authorization header a test names).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

#include "api_fixture.hpp"
#include "json/value.hpp"

namespace brevano::api::testing {

class IntegrationTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    start_signed_in();
    key_ = make_key("acme");
  }

  // A new key of `company` through POST /api/v1/api-keys; its token.
  std::string make_key(std::string_view company) {
    const auto answer =
        post("/api/v1/api-keys",
             R"({"name":"Webshop","company_id":")" + std::string(company) + R"("})", admin_);
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto* token = field(answer, "token");
    return token ? *token : std::string();
  }

  std::string bearer(std::string_view token) const { return "Bearer " + std::string(token); }

  // A request with the Authorization header `authorization`, none when
  // absent.
  Answer call_as(std::optional<std::string_view> authorization, std::string_view method,
                 std::string_view path, std::optional<std::string_view> body = std::nullopt) {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(60, 0);
    httplib::Headers headers;
    if (authorization) headers.emplace("Authorization", std::string(*authorization));
    const std::string p(path);
    const std::string b(body.value_or(""));
    auto result = method == "GET" ? client.Get(p.c_str(), headers)
                                  : client.Post(p.c_str(), headers, b, "application/json");
    if (!result) {
      ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(result.error());
      return {};
    }
    return {result->status, result->body, result->get_header_value("Content-Type")};
  }
  // The same with the key of "acme".
  Answer call(std::string_view method, std::string_view path,
              std::optional<std::string_view> body = std::nullopt) {
    return call_as(bearer(key_), method, path, body);
  }
  Answer push(std::string_view path, std::string_view body) { return call("POST", path, body); }
  Answer fetch(std::string_view path) { return call("GET", path); }

  // The text member `key` of a JSON answer; nullptr when there is none.
  static const std::string* field(const Answer& answer, std::string_view key) {
    static thread_local json::Value parsed;
    auto value = json::parse(answer.body);
    if (!value) return nullptr;
    parsed = std::move(*value);
    const auto* member = parsed.find(key);
    return member ? member->as_string() : nullptr;
  }
  static std::string text(const Answer& answer, std::string_view key) {
    const auto* value = field(answer, key);
    return value ? *value : std::string("<none>");
  }

  std::string key_;
};

}  // namespace brevano::api::testing
