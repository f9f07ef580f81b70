// The outside request of a run and its outcomes, with short limits against
// fakes on 127.0.0.1: a time-out before the answer's head, a body that
// stalls or is cut off, a refusal whose body is never read, and a client
// that cannot be made.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "api/connectors/engine.hpp"
#include "net/fake_receiver.hpp"
#include "net/raw_receiver.hpp"

namespace brevano::api {
namespace {

using namespace std::chrono_literals;
using brevano::testing::FakeReceiver;
using brevano::testing::RawReceiver;

// A shop that sends the head of a 200 answer of 50 bytes and the first of
// them, then stalls until it is stopped.
class StallingShop {
 public:
  StallingShop() {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(50, "application/json",
                               [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write("[", 1);
                                 while (!stopping_) std::this_thread::sleep_for(10ms);
                                 return false;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~StallingShop() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
};

class ConnectorEngineTest : public ::testing::Test {
 protected:
  // A WooCommerce run against `base`, every request limited to 300 ms.
  core::Result<SyncReport> run(const std::string& base) {
    LoadedConnector connector;
    connector.provider = "woocommerce";
    connector.company_id = "default";
    connector.config.set("base_url", json::Value(base));
    connector.state = &state_;
    connector.client_options.total_timeout = timeout_;
    connector.client_options.max_response_bytes = 64;
    return sync_integration(connector.provider, connector);
  }
  static std::string key_of(const core::Result<SyncReport>& outcome) {
    return outcome ? "ok" : outcome.error().text();
  }

  AppState state_;
  std::chrono::milliseconds timeout_ = 300ms;
};

TEST_F(ConnectorEngineTest, EveryRequestIsBoundedByTwentySecondsConnectingIncluded) {
  for (const auto& options : {connector_client_options(), LoadedConnector{}.client_options}) {
    EXPECT_EQ(options.total_timeout, 20s);
    // A service slow to accept may use the whole limit, not the client's
    // shorter default for connecting.
    EXPECT_EQ(options.connect_timeout, 20s);
  }
}

TEST_F(ConnectorEngineTest, NoAnswerInTimeIsUnreachable) {
  FakeReceiver shop;
  shop.hold();
  EXPECT_EQ(key_of(run(shop.url(""))), "error.connector.unreachable");
  shop.release();
}

TEST_F(ConnectorEngineTest, ABodyThatStallsOrBreaksOffIsABadResponse) {
  StallingShop stalling;
  EXPECT_EQ(key_of(run(stalling.url())), "error.connector.bad_response");
  RawReceiver cut("HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\n[");
  EXPECT_EQ(key_of(run(cut.url(""))), "error.connector.bad_response");
  FakeReceiver large;
  large.script({{200, "[" + std::string(100, ' ') + "]", {}}});
  EXPECT_EQ(key_of(run(large.url(""))), "error.connector.bad_response");
}

TEST_F(ConnectorEngineTest, ARefusalsBodyIsNotRead) {
  // Over the 64-byte cap: read, it would be a bad response.
  FakeReceiver shop;
  shop.script({{401, std::string(1000, 'x'), {}}});
  EXPECT_EQ(key_of(run(shop.url(""))), "error.connector.test_failed");
}

TEST_F(ConnectorEngineTest, WithoutItsLimitNoRequestGoesOut) {
  FakeReceiver shop;
  shop.script({{200, "[]", {}}});
  timeout_ = 0ms;
  EXPECT_EQ(key_of(run(shop.url(""))), "error.connector.unreachable");
  EXPECT_TRUE(shop.requests().empty());
  timeout_ = 300ms;
  EXPECT_EQ(key_of(run(shop.url(""))), "ok");
}

TEST_F(ConnectorEngineTest, UnusableAddressesAndHeadersAreUnreachable) {
  EXPECT_EQ(key_of(run("winkel")), "error.connector.unreachable");
  EXPECT_EQ(key_of(run("ftp://127.0.0.1")), "error.connector.unreachable");
  FakeReceiver shop;
  LoadedConnector connector;
  connector.provider = "shopify";
  connector.config.set("base_url", json::Value(shop.url("")));
  connector.credentials.set("access_token", json::Value("a\r\nX-Injected: 1"));
  connector.state = &state_;
  const auto outcome = sync_integration("shopify", connector);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "error.connector.unreachable");
  EXPECT_TRUE(shop.requests().empty());
  EXPECT_EQ(sync_integration("Shopify", connector).error().text(),
            "error.connector.not_implemented");
}

}  // namespace
}  // namespace brevano::api
