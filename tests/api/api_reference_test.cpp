// docs/api.md against the router that the server builds: every method route
// registered must have its heading in the reference, and every heading must
// name a registered route. A route added without its reference, or one
// removed while its reference stays, fails here with its name.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "api_fixture.hpp"
#include "support/paths.hpp"

namespace brevano::api::testing {
namespace {

// "METHOD /path" of every route heading in the reference: a heading of
// level 3 or 4 that holds only a method and a path template, in backquotes
// or not. Headings named twice are counted, to be reported.
std::map<std::string, int> documented_routes(const std::string& text) {
  static const std::regex heading(
      R"(^#{3,4} +`?(GET|POST|PUT|DELETE|PATCH|HEAD|OPTIONS) +(/[^ `]*)`? *$)");
  std::map<std::string, int> routes;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(line, m, heading)) ++routes[m[1].str() + " " + m[2].str()];
    start = end + 1;
  }
  return routes;
}

std::string join(const std::set<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += "\n  " + name;
  return out;
}

class ApiReferenceTest : public ApiTest {};

TEST_F(ApiReferenceTest, ListsEveryRouteOfTheRouterAndNoOther) {
  start();
  const auto router = api_router(state_);
  ASSERT_TRUE(router.validate());
  std::set<std::string> registered;
  for (const auto& route : router.method_routes()) {
    registered.insert(route.method + " " + route.pattern);
  }

  const auto file = brevano::testing::source_dir() / "docs" / "api.md";
  std::ifstream in(file);
  ASSERT_TRUE(in) << "cannot read " << file;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::set<std::string> documented;
  std::set<std::string> twice;
  for (const auto& [route, count] : documented_routes(text)) {
    documented.insert(route);
    if (count > 1) twice.insert(route);
  }

  std::set<std::string> missing;
  for (const auto& route : registered) {
    if (!documented.contains(route)) missing.insert(route);
  }
  std::set<std::string> unknown;
  for (const auto& route : documented) {
    if (!registered.contains(route)) unknown.insert(route);
  }
  EXPECT_TRUE(missing.empty()) << "registered, but without a heading in docs/api.md:"
                               << join(missing);
  EXPECT_TRUE(unknown.empty()) << "in docs/api.md, but not registered:" << join(unknown);
  EXPECT_TRUE(twice.empty()) << "with more than one heading in docs/api.md:" << join(twice);
}

}  // namespace
}  // namespace brevano::api::testing
