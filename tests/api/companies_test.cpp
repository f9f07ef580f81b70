// Health and companies over HTTP.
#include <gtest/gtest.h>

#include <regex>

#include "api/health.hpp"
#include "api_fixture.hpp"

namespace brevano::api {
namespace {

using testing::ApiTest;

// Unlike a fixture that signs in during SetUp, this one leaves the start to each test, because the
// health route must answer before anyone has a session. The company tests create as admin_ and
// list as clerk_, then read the database directly for what the answers leave out. The uptime
// arithmetic is tested on its own with fixed times and needs no server.
class CompaniesTest : public ApiTest {};

TEST_F(CompaniesTest, HealthAnswersWithoutSession) {
  start();
  const auto answer = get("/api/v1/health");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json");
  // The uptime differs per run, so any digits pass there; regex_match still holds the rest of the
  // body to the exact text.
  EXPECT_TRUE(std::regex_match(
      answer.body, std::regex(R"(\{"status":"ok","uptime_secs":[0-9]+,"version":"0\.3\.0"\})")))
      << answer.body;
}

TEST(Uptime, WholeSecondsAndNeverNegative) {
  using namespace std::chrono;
  const system_clock::time_point start{seconds(1000)};
  EXPECT_EQ(uptime_seconds(start, start + milliseconds(59'900)), 59);
  EXPECT_EQ(uptime_seconds(start, start + hours(1)), 3600);
  // The system clock can be set back while the server runs; five seconds before the start then
  // counts as 0, not -5.
  EXPECT_EQ(uptime_seconds(start, start - seconds(5)), 0);
}

TEST_F(CompaniesTest, CreatedAndListed) {
  start_signed_in();
  // Rows already present are left alone. The list that follows shows default but not system.
  exec(
      "INSERT OR IGNORE INTO companies (id, name) VALUES ('default', 'Default'), ('system', "
      "'System')");
  EXPECT_EQ(get("/api/v1/companies", clerk_).body,
            R"({"items":[{"id":"default","name":"Default"}]})");

  std::vector<std::string> ids;
  for (std::string_view name : {"b", "  B  ", "a"}) {
    const auto answer =
        post("/api/v1/companies", R"({"name":")" + std::string(name) + R"("})", admin_);
    ASSERT_EQ(answer.status, 200) << answer.body;
    std::smatch m;
    // The pattern contains a parenthesis followed by a quote, which would end a plain raw string,
    // hence the re delimiter. Group 1 is the id, group 2 the stored name.
    ASSERT_TRUE(std::regex_match(
        answer.body, m,
        std::regex(R"re(\{"id":"(adm-[0-9a-f]{8})","name":"([^"]*)","status":"created"\})re")))
        << answer.body;
    EXPECT_EQ(m[2], std::string(name == "  B  " ? "B" : name));
    ids.push_back(m[1]);
  }
  // Names sort by byte value, capitals first: B, Default, a, b. The indexes into ids follow the
  // order of creation instead.
  EXPECT_EQ(get("/api/v1/companies", clerk_).body,
            R"({"items":[{"id":")" + ids[1] +
                R"(","name":"B"},{"id":"default","name":"Default"},)"
                R"({"id":")" +
                ids[2] + R"(","name":"a"},{"id":")" + ids[0] + R"(","name":"b"}]})");

  // Each new company has the three default reminder levels.
  auto levels = pool_->fetch_all(
      "SELECT id, ordinal, name, days_after_due, cost_mode, fixed_amount, include_interest, "
      "interest_rate, active FROM dunning_levels WHERE company_id = ?1 ORDER BY ordinal",
      [](storage::Row& row) {
        return row.text("id") + "|" + std::to_string(row.integer("ordinal")) + "|" +
               row.text("name") + "|" + std::to_string(row.integer("days_after_due")) + "|" +
               row.text("cost_mode") + "|" + row.text("fixed_amount") + "|" +
               std::to_string(row.integer("include_interest")) + "|" + row.text("interest_rate") +
               "|" + std::to_string(row.integer("active"));
      },
      ids[0]);
  ASSERT_TRUE(levels);
  EXPECT_EQ(*levels, (std::vector<std::string>{
                         "0001|1|Betalingsherinnering|7|none|0|0|0|1",
                         "0002|2|Aanmaning|21|fixed|15|0|0|1",
                         "0003|3|Laatste sommatie|35|wik|0|1|8|1",
                     }));
}

TEST_F(CompaniesTest, CreationRefusals) {
  start_signed_in();
  struct Case {
    std::string_view body;
    int status;
    std::string_view answer;
  };
  // A name of only a tab and a no-break space counts as blank and gets 400 with an error key. A
  // body of the wrong shape gets 422 with plain text naming the position: the 7 is the ninth
  // character.
  const Case cases[] = {
      {R"({"name":""})", 400, R"({"error_key":"error.company.name_required"})"},
      {R"({"name":"\t\u00a0"})", 400, R"({"error_key":"error.company.name_required"})"},
      {"{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `name` at line 1 "
       "column 2"},
      {"[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 0, expected "
       "struct CreateBody with 1 element at line 1 column 2"},
      {R"({"name":7})", 422,
       "Failed to deserialize the JSON body into the target type: name: invalid type: integer "
       "`7`, expected a string at line 1 column 9"},
  };
  for (const auto& c : cases) {
    const auto answer = post("/api/v1/companies", c.body, admin_);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  // Created companies get an id starting with adm-, so a count of zero shows that no refusal left
  // a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM companies WHERE id LIKE 'adm-%'"), 0);
}

}  // namespace
}  // namespace brevano::api
