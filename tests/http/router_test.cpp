/*
 * Checks how routes are registered, matched, merged and wrapped. A path is matched first, giving
 * its template and raw parameters, and the method is then looked up among that path's endpoints,
 * so an unknown path and a wrong method are told apart. Mistakes in registration do not stop the
 * calls that make them; they show when validate() is asked afterwards. Handlers answer with a
 * fixed text, which tells the tests which route was reached.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include "http/endpoint.hpp"

namespace brevano::http {
namespace {

// The text is moved into the handler, which therefore owns it and can be called after this
// function has returned.
Handler answer(std::string text) {
  return [text = std::move(text)](const Request&) { return Response::text(text); };
}

// GoogleTest builds a new fixture for each test, so a test may add or merge routes without
// affecting the others.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // The paths overlap on purpose: "me" and "collect" are fixed segments beside an :id at the
    // same depth, and each lacks a continuation that only the :id branch has.
    router.get("/api/v1/health", answer("health"))
        .get("/api/v1/users", answer("users"))
        .get("/api/v1/users/me", answer("me"))
        .get("/api/v1/users/:id", answer("user"))
        .post("/api/v1/users/:id/password", answer("password"))
        .get("/api/v1/invoices/collect/summary", answer("collect-summary"))
        .get("/api/v1/invoices/:id/pdf", answer("pdf"))
        .del("/api/v1/dunning/texts/:ordinal/:segment", answer("text"))
        .get("/", answer("root"));
  }

  // The template matched and its parameters as "name=value" joined by ",".
  std::pair<std::string, std::string> route(std::string_view path) const {
    // No match gives two empty strings, which is how the table below writes "no route".
    auto match = router.match(path);
    if (!match) return {"", ""};
    std::string params;
    for (const auto& [name, value] : match->params) {
      if (!params.empty()) params += ',';
      params += name + "=" + value;
    }
    return {match->path->pattern, params};
  }

  Router router;
};

TEST_F(RouterTest, MatchesTable) {
  struct Case {
    std::string_view path;
    std::string_view pattern;  // empty: no route
    std::string_view params;
  };
  // Where a fixed segment leads nowhere, matching goes back and tries the parameter: in
  // /users/me/password, "me" has no child "password", so :id takes it with id=me. An encoded slash
  // does not split a segment.
  const Case cases[] = {
      {"/api/v1/health", "/api/v1/health", ""},
      {"/api/v1/health/", "", ""},                   // trailing slash is another path
      {"/API/v1/health", "", ""},                    // case-sensitive
      {"/api/v1/users/me", "/api/v1/users/me", ""},  // fixed beats parameter
      {"/api/v1/users/42", "/api/v1/users/:id", "id=42"},
      {"/api/v1/users/", "", ""},  // a parameter needs a non-empty segment
      {"/api/v1/users/me/password", "/api/v1/users/:id/password", "id=me"},  // fixed dead-ends
      {"/api/v1/invoices/collect/pdf", "/api/v1/invoices/:id/pdf", "id=collect"},
      {"/api/v1/invoices/collect/summary", "/api/v1/invoices/collect/summary", ""},
      {"/api/v1/users/a%2Fb", "/api/v1/users/:id", "id=a%2Fb"},  // raw, not decoded
      {"/api/v1/users/a/b", "", ""},
      {"/api/v1/dunning/texts/1/b2b", "/api/v1/dunning/texts/:ordinal/:segment",
       "ordinal=1,segment=b2b"},
      {"/", "/", ""},
      {"//", "", ""},
      {"", "", ""},
      {"*", "", ""},
      {"/api/v1/nothing-here", "", ""},
  };
  for (const auto& c : cases) {
    const auto [pattern, params] = route(c.path);
    EXPECT_EQ(pattern, c.pattern) << c.path;
    EXPECT_EQ(params, c.params) << c.path;
  }
  // A fixed segment beside a parameter is therefore no conflict.
  EXPECT_TRUE(router.validate());
}

TEST_F(RouterTest, MethodsOfOnePath) {
  router.post("/api/v1/users", answer("create"));
  const auto match = router.match("/api/v1/users");
  ASSERT_TRUE(match);
  // Runs both steps of an endpoint, query decoding and then the handler, on an empty request.
  const auto answer_of = [](const Endpoint* endpoint) {
    const Request request;
    return (*endpoint->decode_query(request))(request).body;
  };
  EXPECT_EQ(answer_of(find_endpoint(*match->path, "GET")), "users");
  EXPECT_EQ(answer_of(find_endpoint(*match->path, "POST")), "create");
  // HEAD was not registered; it falls back to the GET endpoint. Method names are case-sensitive,
  // so "get" below finds nothing.
  EXPECT_EQ(answer_of(find_endpoint(*match->path, "HEAD")), "users");
  EXPECT_EQ(find_endpoint(*match->path, "DELETE"), nullptr);
  EXPECT_EQ(find_endpoint(*match->path, "get"), nullptr);

  const auto refused = method_not_allowed(*match->path);
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.body, "");
  // HEAD is listed because GET is there, although only GET and POST were registered.
  EXPECT_EQ(refused.headers.get("Allow"), "GET,HEAD,POST");
}

TEST_F(RouterTest, ListsMethodRoutesByTemplateThenMethod) {
  Router group;
  group.post("/api/v1/users", answer("create"));
  // This POST arrives last and by way of a merge, yet must be listed beside the GET of the same
  // template.
  router.merge(std::move(group));
  std::vector<std::string> listed;
  for (const auto& route : router.method_routes())
    listed.push_back(route.method + " " + route.pattern);
  // Templates sort by their characters, and a colon comes before letters, so :id precedes
  // "collect" and "me". The HEAD that a GET also answers is not listed.
  const std::vector<std::string> expected = {
      "GET /",
      "DELETE /api/v1/dunning/texts/:ordinal/:segment",
      "GET /api/v1/health",
      "GET /api/v1/invoices/:id/pdf",
      "GET /api/v1/invoices/collect/summary",
      "GET /api/v1/users",
      "POST /api/v1/users",
      "GET /api/v1/users/:id",
      "POST /api/v1/users/:id/password",
      "GET /api/v1/users/me",
  };
  EXPECT_EQ(listed, expected);
}

TEST(RouterConstruction, ErrorsAreRecorded) {
  // In turn: no leading slash, a parameter without a name, a parameter name used twice, and an
  // empty method.
  const std::vector<std::pair<std::string_view, std::string_view>> bad = {
      {"GET", "no-slash"},
      {"GET", "/a/:"},
      {"GET", "/a/:id/:id"},
      {"", "/a"},
  };
  for (const auto& [method, pattern] : bad) {
    Router router;
    router.route(method, pattern, endpoint(answer("x")));
    EXPECT_FALSE(router.validate()) << method << " " << pattern;
  }

  Router twice;
  // The same method on the same path twice is an error, not a replacement.
  twice.get("/a", answer("1")).get("/a", answer("2"));
  EXPECT_FALSE(twice.validate());

  Router conflicting;
  // Two names for the parameter in one position conflict even though the methods differ.
  conflicting.get("/a/:id", answer("1")).post("/a/:key", answer("2"));
  EXPECT_FALSE(conflicting.validate());

  Router no_handler;
  no_handler.get("/a", Endpoint{});
  EXPECT_FALSE(no_handler.validate());

  // A request can only be sent to the peer lane of a service the route names.
  Router no_peer;
  // The condition is given without naming a service, and that alone makes the route invalid.
  no_peer.get("/a", endpoint(answer("x"), {.peer_when = [](const Request&) { return true; }}));
  EXPECT_FALSE(no_peer.validate());
}

TEST(RouterMerge, JoinsMethodsAndRefusesDuplicates) {
  Router main;
  main.get("/api/v1/companies", answer("list"));
  Router companies;
  companies.post("/api/v1/companies", answer("create"));
  main.merge(std::move(companies));
  EXPECT_TRUE(main.validate());
  // Equal templates join into one path, which then holds both methods.
  EXPECT_EQ(main.path_count(), 1u);
  const auto match = main.match("/api/v1/companies");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->path->methods.size(), 2u);

  Router again;
  again.get("/api/v1/companies", answer("other"));
  // The router was valid after the first merge, so the second GET is what breaks it.
  main.merge(std::move(again));
  EXPECT_FALSE(main.validate());
}

TEST(RouterMerge, GroupLayersStayWithTheirRoutes) {
  Router group;
  group.post("/api/v1/integration/sales", answer("sale"));
  // Added after the route, yet it still covers it: a layer applies to the group as a whole.
  group.wrap([](const Request&) -> std::optional<Response> { return Response::empty(401); });
  Router main;
  main.get("/api/v1/health", answer("health"));
  main.merge(std::move(group));
  // Merging moves the group's layer onto its own endpoints. Were it kept on the main router, this
  // 401 would also answer for the health route.
  EXPECT_TRUE(main.layers().empty());
  const auto sales = main.match("/api/v1/integration/sales");
  ASSERT_TRUE(sales);
  EXPECT_EQ(find_endpoint(*sales->path, "POST")->layers.size(), 1u);
  const auto health = main.match("/api/v1/health");
  EXPECT_TRUE(find_endpoint(*health->path, "GET")->layers.empty());
}

TEST(RouterWrap, LastWrappedRunsFirst) {
  Router router;
  router.get("/a", answer("a"));
  std::vector<std::string> order;
  router.wrap([&](const Request&) -> std::optional<Response> {
    order.push_back("heavy");
    return std::nullopt;
  });
  router.wrap([&](const Request&) -> std::optional<Response> {
    order.push_back("session");
    return std::nullopt;
  });
  Request request;
  // The list is already in running order. Results are ignored here, so both layers run whatever
  // they return.
  for (const auto& layer : router.layers()) layer(request);
  EXPECT_EQ(order, (std::vector<std::string>{"session", "heavy"}));
}

}  // namespace
}  // namespace brevano::http
