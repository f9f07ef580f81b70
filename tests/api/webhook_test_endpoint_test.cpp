// POST /api/v1/webhooks/test over HTTP against the real server, with a fake
// receiver on 127.0.0.1: the signed ping, its attempts, the settings it
// needs (with the fallback to the company `default`) and who may send it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "connect/openssl_hmac.hpp"
#include "net/fake_receiver.hpp"
#include "storage/settings.hpp"

namespace brevano::api {
namespace {

using brevano::testing::openssl_hmac;

using brevano::testing::FakeReceiver;
using testing::ApiTest;
using testing::error_body;

class WebhookTestEndpoint : public ApiTest {
 protected:
  void SetUp() override {
    // GoogleTest calls just this override, so the base set-up has to be called by hand, and before
    // the sign-in that builds on it.
    ApiTest::SetUp();
    start_signed_in();
  }

  // The receiver and secret of a company, the secret stored encrypted.
  void configure(std::string_view company, std::string_view url, std::string_view secret) {
    set(company, "webhook_url", url);
    set_secret(company, "webhook_secret", secret);
  }
  // The query is appended as it stands, so a caller writes the leading "?" and any
  // percent-encoding itself. The request goes out with the administrator's session and an empty
  // JSON object as its body.
  testing::Answer ping(std::string_view query = "") {
    return request("POST", "/api/v1/webhooks/test" + std::string(query), admin_, "{}");
  }

  FakeReceiver receiver_;
};

TEST_F(WebhookTestEndpoint, AcceptedPingIsSignedWithTheRevealedSecret) {
  configure("default", receiver_.url(), "geheim sleutel");
  receiver_.script_statuses({204});
  const auto answer = ping();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"delivered":true})");
  EXPECT_EQ(answer.content_type, "application/json");

  // The receiver is read after the answer has come back, so the count covers everything sent
  // before the endpoint replied. The size is asserted because the lines below index into the list.
  const auto seen = receiver_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/hook");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Brevano-Attempt"), "1");
  // regex_match has to cover the whole body, so an extra field, another field order or a "Z" in
  // place of "+00:00" fails. The fraction of a second may be absent.
  EXPECT_TRUE(std::regex_match(
      seen[0].body,
      std::regex(
          R"(\{"event":"ping","occurred_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00"\})")))
      << seen[0].body;
  // The expected signature is computed over the body as received, so it matches only if the signed
  // bytes are the sent bytes and the secret was decrypted first.
  EXPECT_EQ(seen[0].header("X-Brevano-Signature"),
            "sha256=" + openssl_hmac(seen[0].body, "geheim sleutel"));
}

TEST_F(WebhookTestEndpoint, AttemptsUntilTheReceiverAcceptsOrThreeHaveFailed) {
  struct Case {
    std::vector<int> statuses;
    std::string answer;
    std::size_t requests;
  };
  // In the first row two 500s are followed by a 200, so the third attempt delivers. The single 401
  // must lead to three failed attempts, which needs the receiver to go on refusing after its
  // script has run out. In the last row the redirect counts as a failure and 299 as acceptance, so
  // two requests suffice.
  const Case cases[] = {
      {{500, 500, 200}, R"({"delivered":true})", 3},
      {{401}, R"({"delivered":false})", 3},
      {{302, 299}, R"({"delivered":true})", 2},
  };
  configure("default", receiver_.url(), "s");
  // The receiver keeps the requests of earlier rows, so this holds where the current row starts:
  // 0, then 3, then 6, with 8 requests at the end.
  std::size_t before = 0;
  for (const auto& c : cases) {
    receiver_.script_statuses(c.statuses);
    EXPECT_EQ(ping().body, c.answer);
    const auto seen = receiver_.requests();
    ASSERT_EQ(seen.size(), before + c.requests);
    for (std::size_t i = 0; i < c.requests; ++i) {
      const auto& attempt = seen[before + i];
      // The attempt number starts at 1 again for each ping, whatever the receiver has already
      // seen.
      EXPECT_EQ(attempt.header("X-Brevano-Attempt"), std::to_string(i + 1));
      // Every attempt carries the same signed bytes.
      EXPECT_EQ(attempt.body, seen[before].body);
      EXPECT_EQ(attempt.header("X-Brevano-Signature"), seen[before].header("X-Brevano-Signature"));
    }
    before = seen.size();
  }
}

TEST_F(WebhookTestEndpoint, SettingsThatCannotSendAreRefusedWithoutARequest) {
  struct Case {
    std::string url;
    std::string secret;  // stored as is
    std::string key;
  };
  // Blank text counts as missing for both settings. The first row lacks both, which shows that the
  // URL is reported before the secret.
  const Case cases[] = {
      {"", "", "error.webhook.not_configured"},
      {"   ", "s", "error.webhook.not_configured"},
      {receiver_.url(), "", "error.webhook.secret_required"},
      {receiver_.url(), "   ", "error.webhook.secret_required"},
      // A secret that no longer decrypts reveals as blank.
      {receiver_.url(), "enc:00112233445566778899aabbccddeeff00112233445566778899",
       "error.webhook.secret_required"},
  };
  for (const auto& c : cases) {
    set("default", "webhook_url", c.url);
    set("default", "webhook_secret", c.secret);
    const auto answer = ping();
    EXPECT_EQ(answer.status, 400) << c.url << "|" << c.secret;
    EXPECT_EQ(answer.body, error_body(c.key)) << c.url << "|" << c.secret;
  }
  // One check after the loop is enough, since the receiver would still hold a request sent by any
  // of the rows.
  EXPECT_TRUE(receiver_.requests().empty());
}

TEST_F(WebhookTestEndpoint, CompanyFallsBackToDefaultKeyByKey) {
  FakeReceiver own;
  // The company gets a URL of its own but no secret, so its ping must combine its own URL with the
  // secret of `default`.
  configure("default", receiver_.url(), "default secret");
  set("acme", "webhook_url", own.url("/acme"));
  EXPECT_EQ(ping("?company_id=acme").body, R"({"delivered":true})");
  // This company has no settings at all, so both come from `default`. The next query decodes to
  // two spaces, and a blank company is treated the same way.
  EXPECT_EQ(ping("?company_id=other").body, R"({"delivered":true})");
  EXPECT_EQ(ping("?company_id=%20%20").body, R"({"delivered":true})");
  ASSERT_EQ(own.requests().size(), 1u);
  EXPECT_EQ(own.requests()[0].header("X-Brevano-Signature"),
            "sha256=" + openssl_hmac(own.requests()[0].body, "default secret"));
  // The two requests are those for "other" and for the blank company; the one for "acme" went to
  // the other receiver.
  EXPECT_EQ(receiver_.requests().size(), 2u);
}

TEST_F(WebhookTestEndpoint, OnlyAnAdministratorMaySendIt) {
  // With complete settings in place, a refusal below can't be mistaken for the 400 that missing
  // settings give.
  configure("default", receiver_.url(), "s");
  const auto clerk = request("POST", "/api/v1/webhooks/test", clerk_, "{}");
  EXPECT_EQ(clerk.status, 403);
  EXPECT_EQ(clerk.body, error_body("error.forbidden"));
  // Without a session the answer is 401, whereas the signed-in clerk above gets 403.
  const auto anonymous = request("POST", "/api/v1/webhooks/test", std::nullopt, "{}");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_TRUE(receiver_.requests().empty());
  // A repeated query key is refused before the handler.
  EXPECT_EQ(ping("?company_id=a&company_id=b").status, 400);
  EXPECT_TRUE(receiver_.requests().empty());
}

}  // namespace
}  // namespace brevano::api
