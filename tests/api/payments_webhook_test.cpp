// The "invoice.paid" event of the payment endpoints, delivered to a fake
// receiver on 127.0.0.1: sent once when a document becomes paid, signed so
// that openssl's HMAC-SHA256 over the received body gives the header's
// signature, and never for payments that leave it unpaid or paid already.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.hpp"
#include "connect/openssl_hmac.hpp"
#include "net/fake_receiver.hpp"
#include "relations/relation.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"

namespace brevano::api {
namespace {

using brevano::testing::openssl_hmac;

using brevano::testing::FakeReceiver;
using brevano::testing::ReceivedRequest;
using testing::ApiTest;
using testing::created_id;
using testing::kLine;

constexpr std::string_view kSecret = "whsec paid";

class PaymentsWebhookTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    add_relation("default", "000001");
    start(/*single_user=*/true);
  }

  void configure() {
    set("default", "webhook_url", receiver_.url());
    set_secret("default", "webhook_secret", kSecret);
  }

  // A finalised invoice of gross 121.00; its id.
  std::string invoice() {
    const auto id = draft();
    EXPECT_EQ(post("/api/v1/invoices/" + id + "/finalize", "").status, 200);
    return id;
  }
  // The same as a draft.
  std::string draft() {
    return created_id(
        post("/api/v1/invoices", R"({"relation_id":"000001","issue_date":"2025-03-01","lines":[)" +
                                     std::string(kLine) + "]}"));
  }
  int pay(std::string_view id, std::string_view amount) {
    return post("/api/v1/invoices/" + std::string(id) + "/payments",
                R"({"amount":")" + std::string(amount) + R"("})")
        .status;
  }

  // Waits (at most a minute, so a missing delivery fails instead of
  // hanging) until `count` requests have arrived, then gives a stray
  // further delivery a moment to show itself.
  std::vector<ReceivedRequest> received(std::size_t count) {
    for (int i = 0; i < 600 && receiver_.requests().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return receiver_.requests();
  }

  FakeReceiver receiver_;
};

TEST_F(PaymentsWebhookTest, BecomingPaidIsAnnouncedOnceWithAVerifiableSignature) {
  // Finalised before the receiver is configured: no finalisation events.
  const auto id = invoice();
  const auto other = invoice();
  configure();
  EXPECT_EQ(pay(id, "21"), 200);   // partially paid: nothing
  EXPECT_EQ(pay(id, "100"), 200);  // paid: the one event
  EXPECT_EQ(pay(id, "5"), 200);    // paid already: nothing
  EXPECT_EQ(post("/api/v1/invoices/" + id + "/mark-paid", "").status, 200);
  // A later event of another document marks the end of the first's.
  EXPECT_EQ(post("/api/v1/invoices/" + other + "/mark-paid", "").status, 200);

  const auto seen = received(2);
  ASSERT_EQ(seen.size(), 2u);
  std::vector<std::string> ids;
  for (const auto& request : seen) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        request.body, m,
        std::regex(R"re(\{"event":"invoice\.paid","external_ref":null,"id":"([0-9a-f]{32})",)re"
                   R"re("kind":"invoice","number":"2025-000[12]","occurred_at":"[^"]+\+00:00",)re"
                   R"re("status":"paid","total":"121\.00"\})re")))
        << request.body;
    ids.push_back(m[1]);
    EXPECT_EQ(request.header("X-Brevano-Attempt"), "1");
    EXPECT_EQ(request.header("X-Brevano-Signature"),
              "sha256=" + openssl_hmac(request.body, std::string(kSecret)));
  }
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected{id, other};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
}

TEST_F(PaymentsWebhookTest, ConcurrentFinalisationsAnnounceTheNumberOnce) {
  configure();
  const auto id = draft();
  std::vector<int> statuses(10);
  std::vector<std::thread> threads;
  for (auto& status : statuses) {
    threads.emplace_back(
        [&, id] { status = post("/api/v1/invoices/" + id + "/finalize", "").status; });
  }
  for (auto& thread : threads) thread.join();
  for (const int status : statuses) EXPECT_EQ(status, 200);

  const auto seen = received(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(seen[0].body, std::regex(R"re(\{"event":"invoice\.finalized",.*"id":")re" +
                                                id + R"re(",.*"number":"2025-0001",.*\})re")))
      << seen[0].body;
  EXPECT_EQ(seen[0].header("X-Brevano-Signature"),
            "sha256=" + openssl_hmac(seen[0].body, std::string(kSecret)));
}

}  // namespace
}  // namespace brevano::api
