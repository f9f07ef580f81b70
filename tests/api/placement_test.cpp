// Where the API's routes run: the lane each route asks for, and the
// predicates of the routes that wait on their outside service only under a
// setting or a body field.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "api/peers.hpp"
#include "api_fixture.hpp"
#include "storage/shares.hpp"

namespace brevano::api {
namespace {

using http::Placement;
using testing::ApiTest;

class PlacementTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    start();
    router_ = api_router(state_);
  }

  const http::Endpoint& route(std::string_view method, std::string_view pattern) {
    const auto match = router_.match(pattern);
    EXPECT_TRUE(match) << pattern;
    const auto* found = match ? http::find_endpoint(*match->path, method) : nullptr;
    EXPECT_TRUE(found) << method << " " << pattern;
    static const http::Endpoint none;
    return found ? *found : none;
  }

  // Whether the route sends this request to its peer.
  bool calls_peer(std::string_view method, std::string_view pattern, http::Request request) {
    const auto& endpoint = route(method, pattern);
    EXPECT_TRUE(endpoint.peer_when) << pattern;
    request.method = method;
    request.route = pattern;
    return endpoint.peer_when && endpoint.peer_when(request);
  }

  http::Router router_;
};

TEST_F(PlacementTest, RoutesOffTheirMethodsLane) {
  using enum Placement;
  struct Case {
    std::string_view method;
    std::string_view pattern;
    Placement placement;
    std::string_view peer = {};
    bool only_sometimes = false;  // the peer lane when peer_when says so
  };
  const Case cases[] = {
      // Outside services, each on its own part of the peer lane.
      {"POST", "/api/v1/public/doc/:token/pay", Write, peers::kPayments, true},
      {"POST", "/api/v1/invoices/:id/payment-link", Peer, peers::kPayments},
      {"POST", "/api/v1/relations/:id/check-vat", Peer, peers::kVies},
      {"POST", "/api/v1/invoices/:id/peppol", Peer, peers::kPeppol},
      {"GET", "/api/v1/invoices/:id/vexa", Peer, peers::kVexa},
      {"GET", "/api/v1/invoices/:id/pdf", WorkerPool, peers::kVexa, true},
      {"GET", "/api/v1/invoices/:id/dunning/pdf", WorkerPool, peers::kVexa, true},
      {"GET", "/api/v1/public/doc/:token/pdf", WorkerPool, peers::kVexa, true},
      {"GET", "/api/v1/ledger/test", Peer, peers::kLedger},
      {"POST", "/api/v1/invoices/:id/book-in-ledger", Peer, peers::kLedger},
      {"POST", "/api/v1/bulk/book-in-ledger", Peer, peers::kLedger},
      {"POST", "/api/v1/invoices/:id/email", Peer, peers::kEmail},
      {"POST", "/api/v1/bulk/email", Peer, peers::kEmail},
      {"POST", "/api/v1/invoices/:id/dunning", Peer, peers::kEmail},
      {"POST", "/api/v1/integration/sales", WorkerPool, peers::kEmail, true},
      {"POST", "/api/v1/integration/sales/:external_ref/invoice", WorkerPool, peers::kEmail, true},
      {"POST", "/api/v1/webhooks/test", Peer, peers::kWebhooks},
      {"POST", "/api/v1/integrations/:id/test", Peer, peers::kConnectors},
      {"POST", "/api/v1/integrations/:id/sync", Peer, peers::kConnectors},
      // Reads that grow with the company's history.
      {"GET", "/api/v1/invoices", MemoryHeavy},
      {"GET", "/api/v1/bankimport/open-invoices", MemoryHeavy},
      {"GET", "/api/v1/bankimport/entries", MemoryHeavy},
      {"GET", "/api/v1/dunning/overdue", MemoryHeavy},
      {"GET", "/api/v1/relations", MemoryHeavy},
      {"GET", "/api/v1/relations/:id/gdpr-export", MemoryHeavy},
      // Reports and exports over the company's history.
      {"GET", "/api/v1/reports/open-items", MemoryHeavy},
      {"GET", "/api/v1/reports/revenue", MemoryHeavy},
      {"GET", "/api/v1/reports/vat", MemoryHeavy},
      {"GET", "/api/v1/reports/icp", MemoryHeavy},
      {"GET", "/api/v1/reports/oss", MemoryHeavy},
      {"GET", "/api/v1/dashboard/summary", MemoryHeavy},
      {"GET", "/api/v1/dashboard/revenue", MemoryHeavy},
      {"GET", "/api/v1/dashboard/top-customers", MemoryHeavy},
      {"GET", "/api/v1/dashboard/liquidity", MemoryHeavy},
      {"GET", "/api/v1/export/invoices.csv", MemoryHeavy},
      {"GET", "/api/v1/export/relations.csv", MemoryHeavy},
      {"POST", "/api/v1/export/invoices.zip", MemoryHeavy},
      // Long in CPU.
      {"POST", "/api/v1/bankimport", WorkerPool},
      {"POST", "/api/v1/catalog/import", WorkerPool},
      {"GET", "/api/v1/catalog/export.csv", WorkerPool},
      {"POST", "/api/v1/recurring/run", WorkerPool},
      {"GET", "/api/v1/integration/sales/:external_ref", WorkerPool},
      {"POST", "/api/v1/integration/relations", WorkerPool},
      {"POST", "/api/v1/integration/catalog", WorkerPool},
      {"POST", "/api/v1/integration/pos/transactions", WorkerPool},
      {"POST", "/api/v1/integration/pos/close", WorkerPool},
      {"GET", "/api/v1/integration/pos/batch", WorkerPool},
      // Weighs the logo by preparing it as the PDFs draw it.
      {"POST", "/api/v1/branding/logo", WorkerPool},
  };
  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& c : cases) {
    const auto& endpoint = route(c.method, c.pattern);
    EXPECT_EQ(endpoint.placement, c.placement) << c.method << " " << c.pattern;
    EXPECT_EQ(endpoint.peer, c.peer) << c.method << " " << c.pattern;
    EXPECT_EQ(static_cast<bool>(endpoint.peer_when), c.only_sometimes)
        << c.method << " " << c.pattern;
    listed.emplace(c.method, c.pattern);
  }
  // Every other route runs where its method puts it: reads inline, writes as
  // writes.
  for (const auto& [method, pattern, endpoint] : router_.method_routes()) {
    if (listed.contains({method, pattern})) continue;
    const bool read = method == "GET" || method == "HEAD";
    EXPECT_EQ(endpoint->placement, read ? Placement::IoThread : Placement::Write)
        << method << " " << pattern;
    EXPECT_EQ(endpoint->peer, "") << method << " " << pattern;
  }
}

TEST_F(PlacementTest, PdfsWaitOnVexaOnlyForACompanyThatRendersThere) {
  set("acme", "pdf_renderer", "vexa");
  set("bolt", "pdf_renderer", "builtin");
  struct Case {
    std::string_view query;
    bool vexa;
  };
  const Case cases[] = {
      {"company_id=acme", true},
      {"company_id=%20acme%20", true},
      {"level=2&company_id=acme", true},
      {"company_id=bolt", false},
      {"", false},  // the company "default", built in unless set
  };
  for (const auto& c : cases) {
    for (std::string_view pattern :
         {"/api/v1/invoices/:id/pdf", "/api/v1/invoices/:id/dunning/pdf"}) {
      http::Request request;
      request.query = c.query;
      request.params = {{"id", "inv"}};
      EXPECT_EQ(calls_peer("GET", pattern, request), c.vexa) << pattern << "?" << c.query;
    }
  }

  // A public PDF goes by the company of its share link.
  const auto now = std::chrono::system_clock::now();
  ASSERT_TRUE(storage::put_share(*pool_, "tok-acme", "acme", "inv", now, std::nullopt));
  ASSERT_TRUE(storage::put_share(*pool_, "tok-bolt", "bolt", "inv", now, std::nullopt));
  const std::pair<std::string_view, bool> tokens[] = {
      {"tok-acme", true}, {"tok-bolt", false}, {"made-up", false}};
  for (const auto& [token, vexa] : tokens) {
    http::Request request;
    request.params = {{"token", std::string(token)}};
    EXPECT_EQ(calls_peer("GET", "/api/v1/public/doc/:token/pdf", request), vexa) << token;
  }
}

// A public payment waits on the provider only for a live link: any other
// token is answered 404 by the handler at once, and a flood of them must not
// take the places of real payments.
TEST_F(PlacementTest, PublicPaymentsWaitOnTheProviderOnlyForALiveLink) {
  const auto now = std::chrono::system_clock::now();
  ASSERT_TRUE(storage::put_share(*pool_, "tok-live", "acme", "inv", now, std::nullopt));
  ASSERT_TRUE(storage::put_share(*pool_, "tok-expired", "acme", "old", now - std::chrono::hours(48),
                                 "2000-01-01T00:00:00+00:00"));
  const std::pair<std::string_view, bool> tokens[] = {
      {"tok-live", true}, {"tok-expired", false}, {"made-up", false}, {"TOK-LIVE", false}};
  for (const auto& [token, provider] : tokens) {
    http::Request request;
    request.params = {{"token", std::string(token)}};
    EXPECT_EQ(calls_peer("POST", "/api/v1/public/doc/:token/pay", request), provider) << token;
  }
}

TEST_F(PlacementTest, SalesWaitOnTheMailServerOnlyWhenTheyAskForMail) {
  const std::pair<std::string_view, bool> bodies[] = {
      {R"({"external_ref":"A1","lines":[],"email":true})", true},
      {R"({"email":true})", true},
      {R"({"external_ref":"A1","email":false})", false},
      {R"({"external_ref":"A1"})", false},
      {R"({"email":"yes"})", false},  // refused by the handler, at once
      {"not json", false},
  };
  for (const auto& [body, mails] : bodies) {
    for (std::string_view pattern :
         {"/api/v1/integration/sales", "/api/v1/integration/sales/:external_ref/invoice"}) {
      http::Request request;
      request.body = body;
      EXPECT_EQ(calls_peer("POST", pattern, request), mails) << pattern << " " << body;
    }
  }
}

}  // namespace
}  // namespace brevano::api
