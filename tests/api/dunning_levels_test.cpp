// Reminder levels and texts over HTTP against the real server and a fresh
// database: listing, saving with its checks and ids, deleting, the company
// rule and the refusals of malformed input.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "storage/dunning_seed.hpp"

namespace brevano::api {
namespace {

using testing::ApiTest;

// Drives the level and text routes and compares complete JSON answers, so field order and number
// format are part of what is checked. The default company starts with three seeded levels, while
// acme starts empty and shows exactly what a test wrote. Levels are identified by id within a
// company, texts by ordinal and segment, and the two are not tied to each other. After a change,
// level_ids reads the table directly, so a wrong write shows up even when the HTTP answer looks
// right.
class DunningLevelsTest : public ApiTest {
 protected:
  // The base set-up comes first because the seeding uses pool_, and the levels are stored before
  // the server starts answering.
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_TRUE(storage::seed_dunning_defaults(*pool_, "default"));
    start(/*single_user=*/true);
  }

  // Gives the levels as id:ordinal:name, each closed by a semicolon, such as k:1:n; for one level,
  // and an empty string for none. Sorting is by id as text, so an own id x comes after 0005.
  std::string level_ids(std::string_view company) {
    auto rows = pool_->fetch_all(
        "SELECT id || ':' || ordinal || ':' || name FROM dunning_levels WHERE company_id = ?1 "
        "ORDER BY id",
        [](storage::Row& row) { return row.text_at(0); }, company);
    EXPECT_TRUE(rows);
    std::string joined;
    for (const auto& row : rows.value_or(std::vector<std::string>{})) joined += row + ";";
    return joined;
  }
};

TEST_F(DunningLevelsTest, ListsStoredLevelsOfTheCompanyOnly) {
  const auto levels = get("/api/v1/dunning/levels");
  EXPECT_EQ(levels.status, 200);
  EXPECT_EQ(levels.content_type, "application/json");
  // Keys come in alphabetical order and amounts and rates are JSON strings, while days and
  // ordinals are numbers. The thresholds 7, 21 and 35 days belong to levels 1, 2 and 3.
  EXPECT_EQ(
      levels.body,
      R"({"items":[)"
      R"({"active":true,"company_id":"default","cost_mode":"none","days_after_due":7,"fixed_amount":"0","id":"0001","include_interest":false,"interest_rate":"0","name":"Betalingsherinnering","ordinal":1},)"
      R"({"active":true,"company_id":"default","cost_mode":"fixed","days_after_due":21,"fixed_amount":"15","id":"0002","include_interest":false,"interest_rate":"0","name":"Aanmaning","ordinal":2},)"
      R"({"active":true,"company_id":"default","cost_mode":"wik","days_after_due":35,"fixed_amount":"0","id":"0003","include_interest":true,"interest_rate":"8","name":"Laatste sommatie","ordinal":3}]})");
  // Blank or absent company: default; another company has nothing, and no
  // default level or text is added for it.
  EXPECT_EQ(get("/api/v1/dunning/levels?company_id=%20%20").body, levels.body);
  EXPECT_EQ(get("/api/v1/dunning/levels?company_id=acme").body, R"({"items":[]})");
  EXPECT_EQ(get("/api/v1/dunning/texts?company_id=acme").body, R"({"items":[]})");
  EXPECT_EQ(get("/api/v1/dunning/texts").body, R"({"items":[]})");
}

TEST_F(DunningLevelsTest, SaveChecksTheLevelInOrder) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // The first body breaks three rules at once, a blank name, ordinal 0 and -1 days, and the name
  // is reported. Ordinals start at 1, so 0 and -3 are refused, whereas 0 days after the due date
  // is accepted.
  const std::vector<Case> cases = {
      // The first failing check wins.
      {R"({"ordinal":0,"name":"  ","days_after_due":-1})", 400,
       R"({"error_key":"error.dunning.name_required"})"},
      {R"({"ordinal":0,"name":"x","days_after_due":0})", 400,
       R"({"error_key":"error.dunning.invalid_ordinal"})"},
      {R"({"ordinal":-3,"name":"x","days_after_due":0})", 400,
       R"({"error_key":"error.dunning.invalid_ordinal"})"},
      {R"({"ordinal":1,"name":"x","days_after_due":-1})", 400,
       R"({"error_key":"error.dunning.invalid_days"})"},
      {R"({"ordinal":1,"name":"x","days_after_due":0,"cost_mode":"fixed","fixed_amount":"-0.01"})",
       400, R"({"error_key":"error.dunning.invalid_amount"})"},
      {R"({"ordinal":1,"name":"x","days_after_due":0,"include_interest":true,"interest_rate":"-1"})",
       400, R"({"error_key":"error.dunning.invalid_rate"})"},
      // Amounts whose switch is off are not checked; zero is valid.
      {R"({"id":"a","ordinal":1,"name":"x","days_after_due":0,"cost_mode":"none","fixed_amount":"-5"})",
       200, R"({"id":"a","status":"saved"})"},
      {R"({"id":"b","ordinal":1,"name":"x","days_after_due":0,"interest_rate":"-1"})", 200,
       R"({"id":"b","status":"saved"})"},
      {R"({"id":"c","ordinal":1,"name":"x","days_after_due":0,"cost_mode":"fixed","fixed_amount":"0","include_interest":true,"interest_rate":"0"})",
       200, R"({"id":"c","status":"saved"})"},
  };
  // The cases go to acme, which has no seeded levels, so the final list contains nothing but what
  // these requests stored.
  for (const auto& c : cases) {
    const auto answer = post("/api/v1/dunning/levels?company_id=acme", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  // Only the three valid ones were written; no number was drawn for them.
  EXPECT_EQ(level_ids("acme"), "a:1:x;b:1:x;c:1:x;");
  // An amount that is not checked is not cleared either: -5 is stored and returned as sent.
  EXPECT_NE(get("/api/v1/dunning/levels?company_id=acme").body.find(R"("fixed_amount":"-5")"),
            std::string::npos);
}

TEST_F(DunningLevelsTest, IdsComeFromTheCounterOnlyWhenBlank) {
  // Ordinal and days are the same in each call, so the answers depend on the id alone.
  const auto save = [&](std::string_view id, std::string_view name) {
    return post("/api/v1/dunning/levels", R"({"id":")" + std::string(id) +
                                              R"(","ordinal":4,"name":")" + std::string(name) +
                                              R"(","days_after_due":50})")
        .body;
  };
  // The seeded levels occupy 0001 to 0003, so the first drawn id is 0004. The own id x takes
  // nothing from the counter, and the id of two spaces counts as blank and gets 0005.
  EXPECT_EQ(save("", "Vierde"), R"({"id":"0004","status":"saved"})");
  EXPECT_EQ(save("x", "Eigen"), R"({"id":"x","status":"saved"})");
  EXPECT_EQ(save("  ", "Vijfde"), R"({"id":"0005","status":"saved"})");
  // An existing id replaces that level.
  EXPECT_EQ(save("0002", "Tweede"), R"({"id":"0002","status":"saved"})");
  // Level 0002 now has both the new name and ordinal 4. Four levels share that ordinal, so it is
  // not unique within a company; code that looks a level up by ordinal cannot count on a single
  // match.
  EXPECT_EQ(level_ids("default"),
            "0001:1:Betalingsherinnering;0002:4:Tweede;0003:3:Laatste sommatie;0004:4:Vierde;"
            "0005:4:Vijfde;x:4:Eigen;");
}

TEST_F(DunningLevelsTest, TheQueryCompanyWinsOverTheBody) {
  // The query value is trimmed to acme before use, and the company in the body is ignored without
  // an error.
  EXPECT_EQ(post("/api/v1/dunning/levels?company_id=%20acme%20",
                 R"({"company_id":"other","id":"k","ordinal":1,"name":"n","days_after_due":1})")
                .status,
            200);
  EXPECT_EQ(
      put("/api/v1/dunning/texts?company_id=acme",
          R"({"company_id":"other","level_ordinal":1,"segment":"*","subject":"s","body":"b"})")
          .status,
      200);
  EXPECT_EQ(level_ids("acme"), "k:1:n;");
  EXPECT_EQ(level_ids("other"), "");
  // The stored text reports acme as its company, so the value from the body does not survive in
  // the row either.
  EXPECT_EQ(
      get("/api/v1/dunning/texts?company_id=acme").body,
      R"({"items":[{"body":"b","company_id":"acme","level_ordinal":1,"segment":"*","subject":"s"}]})");
}

TEST_F(DunningLevelsTest, DeletingLevelsLeavesTheirTexts) {
  // Ordinal 2 is the ordinal of the seeded level 0002, which is deleted next.
  ASSERT_EQ(put("/api/v1/dunning/texts",
                R"({"level_ordinal":2,"segment":"zakelijk","subject":"S","body":"B"})")
                .status,
            200);
  // Deleting can be repeated: an existing level, one already gone and an id that was never there
  // give the same answer, so a client may retry without special handling.
  EXPECT_EQ(del("/api/v1/dunning/levels/0002").body, R"({"status":"deleted"})");
  EXPECT_EQ(del("/api/v1/dunning/levels/0002").body, R"({"status":"deleted"})");
  EXPECT_EQ(del("/api/v1/dunning/levels/none").body, R"({"status":"deleted"})");
  EXPECT_EQ(level_ids("default"), "0001:1:Betalingsherinnering;0003:3:Laatste sommatie;");
  // The text refers to an ordinal and not to a level id, so it outlives the level and would apply
  // again to a new level with ordinal 2.
  EXPECT_EQ(
      get("/api/v1/dunning/texts").body,
      R"({"items":[{"body":"B","company_id":"default","level_ordinal":2,"segment":"zakelijk","subject":"S"}]})");
}

TEST_F(DunningLevelsTest, TextsAreKeptPerOrdinalAndSegment) {
  // The first two bodies share ordinal 2 and segment zakelijk, so the second replaces the first.
  // Empty subjects and bodies are accepted; the segment is the part that may not be blank.
  const std::vector<std::string> saves = {
      R"({"level_ordinal":2,"segment":"zakelijk","subject":"eerst","body":"b"})",
      R"({"level_ordinal":2,"segment":"zakelijk","subject":"later","body":"b2"})",
      R"({"level_ordinal":1,"segment":"particulier","subject":"","body":""})",
      R"({"level_ordinal":1,"segment":"*","subject":"alle","body":"x"})",
      // No level with this ordinal needs to exist.
      R"({"level_ordinal":99,"segment":"a b/c","subject":"s","body":"t"})",
  };
  for (const auto& body : saves) {
    EXPECT_EQ(put("/api/v1/dunning/texts", body).body, R"({"status":"saved"})") << body;
  }
  EXPECT_EQ(
      put("/api/v1/dunning/texts", R"({"level_ordinal":1,"segment":" ","subject":"s","body":"b"})")
          .body,
      R"({"error_key":"error.dunning.segment_required"})");
  // Five saves leave four rows, sorted by ordinal and then by segment. The asterisk sorts before
  // letters, which puts it ahead of particulier.
  EXPECT_EQ(
      get("/api/v1/dunning/texts").body,
      R"({"items":[)"
      R"({"body":"x","company_id":"default","level_ordinal":1,"segment":"*","subject":"alle"},)"
      R"({"body":"","company_id":"default","level_ordinal":1,"segment":"particulier","subject":""},)"
      R"({"body":"b2","company_id":"default","level_ordinal":2,"segment":"zakelijk","subject":"later"},)"
      R"({"body":"t","company_id":"default","level_ordinal":99,"segment":"a b/c","subject":"s"}]})");

  // The segment is percent-decoded and used as sent; a delete that matches
  // nothing succeeds too.
  EXPECT_EQ(del("/api/v1/dunning/texts/99/a%20b%2Fc").body, R"({"status":"deleted"})");
  // The decoded asterisk is an ordinary segment value here and no wildcard: the particulier text
  // of the same ordinal is still listed below.
  EXPECT_EQ(del("/api/v1/dunning/texts/1/%2A").body, R"({"status":"deleted"})");
  // A leading plus sign is accepted, so +2 is read as 2 and the zakelijk text disappears.
  EXPECT_EQ(del("/api/v1/dunning/texts/+2/zakelijk").body, R"({"status":"deleted"})");
  EXPECT_EQ(del("/api/v1/dunning/texts/7/zakelijk").body, R"({"status":"deleted"})");
  EXPECT_EQ(
      get("/api/v1/dunning/texts").body,
      R"({"items":[{"body":"","company_id":"default","level_ordinal":1,"segment":"particulier","subject":""}]})");
}

TEST_F(DunningLevelsTest, MalformedInputIsRefusedBeforeAnythingChanges) {
  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> body;
    int status;
    std::string starts_with;
  };
  // A path error is reported before a query error: the request with ordinal -5x also repeats
  // company_id, yet the answer is about the ordinal. For bodies, broken JSON gives 400, while
  // well-formed JSON that lacks a required field gives 422.
  const std::vector<Case> cases = {
      {"DELETE", "/api/v1/dunning/texts/abc/zakelijk", std::nullopt, 400, "Invalid URL: "},
      {"DELETE", "/api/v1/dunning/texts/1.5/zakelijk", std::nullopt, 400, "Invalid URL: "},
      // Every parameter passes the UTF-8 check before the ordinal is read.
      {"DELETE", "/api/v1/dunning/texts/%FF/zakelijk", std::nullopt, 400,
       "Invalid URL: Invalid UTF-8 in `ordinal`"},
      {"DELETE", "/api/v1/dunning/texts/abc/%FF", std::nullopt, 400,
       "Invalid URL: Invalid UTF-8 in `segment`"},
      {"DELETE", "/api/v1/dunning/texts/%2D5x/zakelijk?company_id=a&company_id=b", std::nullopt,
       400, "Invalid URL: Cannot parse `ordinal` with value `-5x`: invalid digit found in string"},
      {"GET", "/api/v1/dunning/levels?company_id=a&company_id=b", std::nullopt, 400,
       "Failed to deserialize query string: "},
      {"POST", "/api/v1/dunning/levels", R"({"ordinal":1,"name":"x"})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"POST", "/api/v1/dunning/levels", R"({"ordinal":1,"name":"x","days_after_due":1,)", 400,
       "Failed to parse the request body as JSON: "},
      {"PUT", "/api/v1/dunning/texts", R"({"level_ordinal":1,"segment":"s","subject":"s"})", 422,
       "Failed to deserialize the JSON body into the target type: "},
  };
  for (const auto& c : cases) {
    const auto answer = request(c.method, c.path, std::nullopt, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The rest of the message may differ, and the whole answer is printed on failure.
    EXPECT_EQ(answer.body.rfind(c.starts_with, 0), 0u) << answer.body;
  }
  // The seeded levels must be unchanged, which shows that neither refused POST stored a level.
  EXPECT_EQ(level_ids("default"),
            "0001:1:Betalingsherinnering;0002:2:Aanmaning;0003:3:Laatste sommatie;");
}

}  // namespace
}  // namespace brevano::api
