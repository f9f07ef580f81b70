// The integration API in-process: the real server with an administrator, an
// API key of the company "acme" made through the API-keys endpoint, and
// requests that carry that key (or any Authorization header a test names).
#pragma once

#include <gtest/gtest.h>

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

  // A request with the key of "acme".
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
