// POST /api/v1/relations/:id/check-vat over HTTP against the real server,
// with a fake VIES on 127.0.0.1: the request it receives, the answers it may
// give, and what stops a check before anything goes out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "api/relations/vat_check.hpp"
#include "api_fixture.hpp"
#include "net/closed_port.hpp"
#include "net/fake_receiver.hpp"

namespace brevano::api {
namespace {

using brevano::testing::closed_loopback_port;
using brevano::testing::FakeReceiver;
using brevano::testing::Reply;
using testing::Answer;
using testing::ApiTest;
using testing::error_body;

// Points the setting vies_api_base at a fake service owned by the fixture, so checks run through
// the real route while the tests decide the reply and can read what was asked.
class VatCheckTest : public ApiTest {
 protected:
  // The base fixture is set up first, since the relations are stored through it. The first number
  // has spaces, dots and lower case on purpose: " nl 1234.567.89 b01 " has to become NL and
  // 123456789B01.
  void SetUp() override {
    ApiTest::SetUp();
    add_relation_with_vat("000001", " nl 1234.567.89 b01 ");
    add_relation_with_vat("000002", std::nullopt);
    add_relation_with_vat("000003", "123456789B01");
    start_signed_in();
    set("default", "vies_api_base", vies_.url("/vies/"));
  }
  // Passing nullopt stores a relation without a VAT number.
  void add_relation_with_vat(std::string_view id, std::optional<std::string> tax_ident) {
    auto relation = relation_of("default", id, "Klant BV");
    relation.tax_ident = std::move(tax_ident);
    add_relation(relation);
  }
  // Posts an empty body as the clerk, so no administrator's right is needed. The query is appended
  // as it is and must bring its own question mark.
  Answer check(std::string_view id, std::string_view query = "") {
    return post("/api/v1/relations/" + std::string(id) + "/check-vat" + std::string(query), "",
                clerk_);
  }

  FakeReceiver vies_;
};

// Besides the split number this covers the cleaning of the reply: the name is trimmed and the
// address "---" becomes null.
TEST_F(VatCheckTest, AsksViesForTheSplitNumber) {
  vies_.script({{200, R"({"isValid":true,"name":" ACME BV ","address":"---"})", {}}});
  const auto answer = check("000001");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(
      answer.body,
      R"({"address":null,"country":"NL","name":"ACME BV","number":"123456789B01","valid":true})");
  const auto requests = vies_.requests();
  // Stops the test when the count is wrong, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/vies/ms/NL/vat/123456789B01");
  EXPECT_EQ(requests[0].body, "");
}

// The verdict may come as "valid" here or as "isValid" in the test above, but only a JSON true
// counts. The string "true" gives false, and so does an array, which is valid JSON without the
// field; neither is reported as a failed check.
TEST_F(VatCheckTest, ReadsTheVerdict) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"valid":true,"name":"ACME","address":"Straat 1"})",
       R"({"address":"Straat 1","country":"NL","name":"ACME","number":"123456789B01","valid":true})"},
      {R"({"valid":"true","isValid":"true"})",
       R"({"address":null,"country":"NL","name":null,"number":"123456789B01","valid":false})"},
      {R"([1,2])",
       R"({"address":null,"country":"NL","name":null,"number":"123456789B01","valid":false})"},
  };
  for (const auto& [reply, answer] : cases) {
    vies_.script({{200, reply, {}}});
    EXPECT_EQ(check("000001").body, answer) << reply;
  }
}

// A 500 fails even though its body says valid, and a redirect, text that isn't JSON and an empty
// body fail as well. After the loop come a port where nobody listens and a base that isn't HTTP,
// with the same error key.
TEST_F(VatCheckTest, EveryFailedExchangeIsCheckFailed) {
  for (const auto& reply : std::vector<Reply>{{500, R"({"valid":true})", {}},
                                              {302, "", {{"Location", "http://127.0.0.1:1/"}}},
                                              {200, "not json", {}},
                                              {200, "", {}}}) {
    vies_.script({reply});
    EXPECT_EQ(check("000001").body, error_body("error.vat_check.failed")) << reply.status;
  }
  set("default", "vies_api_base",
      "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/vies");
  EXPECT_EQ(check("000001").body, error_body("error.vat_check.failed"));
  set("default", "vies_api_base", "file:///etc/passwd");
  EXPECT_EQ(check("000001").body, error_body("error.vat_check.failed"));
}

TEST_F(VatCheckTest, StopsBeforeAskingWithoutAUsableNumber) {
  EXPECT_EQ(check("000002").body, error_body("error.vat_check.no_number"));
  EXPECT_EQ(check("000099").body, error_body("error.not_found"));
  // The relation exists under the default company only, so naming another company hides it.
  EXPECT_EQ(check("000001", "?company_id=acme").body, error_body("error.not_found"));
  // None of the three refusals above sent anything to the service.
  EXPECT_TRUE(vies_.requests().empty());
  EXPECT_EQ(post("/api/v1/relations/000001/check-vat", "").status, 401);
}

// Trailing slashes are dropped, however many, so the joined path never gets a double one. A base
// of only blanks counts as not set and selects the public service.
TEST(ViesUrlTest, JoinsTheBaseOrThePublicService) {
  const relations::VatNumber vat{"NL", "123456789B01"};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:9/vies", "http://127.0.0.1:9/vies/ms/NL/vat/123456789B01"},
      {"http://127.0.0.1:9/vies//", "http://127.0.0.1:9/vies/ms/NL/vat/123456789B01"},
      {"", "https://ec.europa.eu/taxation_customs/vies/rest-api/ms/NL/vat/123456789B01"},
      {" \t", "https://ec.europa.eu/taxation_customs/vies/rest-api/ms/NL/vat/123456789B01"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(vies_url(base, vat), url) << base;
}

// Calls ask_vies directly, because that lets the test hand in a client with short limits instead
// of waiting for the route's own.
TEST_F(VatCheckTest, ASlowServiceRunsOutOfTime) {
  vies_.hold();
  net::ClientOptions options;
  options.connect_timeout = std::chrono::milliseconds(300);
  // With the reply held back, the connection may succeed, so it is the total limit that has to end
  // the exchange.
  options.total_timeout = std::chrono::milliseconds(300);
  auto client = net::HttpClient::make(options);
  ASSERT_TRUE(client);
  const relations::VatNumber vat{"NL", "1"};
  const auto started = std::chrono::steady_clock::now();
  const auto checked = ask_vies(*client, vies_.url("/ms/NL/vat/1"), vat);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(), "error.vat_check.failed");
  // Five seconds against a limit of 300 ms leaves room for a slow machine and still shows that the
  // call didn't hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  vies_.release();
}

// Restarts the server with room for a single heavy request, so the second check is refused. The
// relation and the service's address outlive the restart, as the first check still succeeds.
TEST_F(VatCheckTest, CountsAsHeavy) {
  server_->stop();
  server_.reset();
  start(false, 1);
  const auto token = login("clerk", "clerk-password");
  vies_.script({{200, R"({"isValid":false})", {}}});
  EXPECT_EQ(post("/api/v1/relations/000001/check-vat", "", token).status, 200);
  EXPECT_EQ(post("/api/v1/relations/000001/check-vat", "", token).body,
            error_body("error.rate_limited"));
  // The refused check never reached the service: the limit applies before anything is sent.
  EXPECT_EQ(vies_.requests().size(), 1u);
}

}  // namespace
}  // namespace brevano::api
