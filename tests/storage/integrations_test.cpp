/*
 * Checks the storage of integrations: their settings, credentials, sync state and run log. The
 * test passes its times in, so the question which integrations are due can be tried to the minute
 * without waiting. Reads and changes are scoped to a company, except the search for due
 * integrations, which spans them all and therefore reports the company with each id.
 */
#include "storage/integrations.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "store_fixture.hpp"
#include "store_result.hpp"

namespace brevano::storage {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

using testing::ok;

// The half second shows that milliseconds survive storage: this instant reads back as
// 12:00:00.500.
const Clock::time_point kNow = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 12h + 500ms;

class IntegrationsStoreTest : public testing::StoreTest {
 protected:
  // The name is built from integration.id because the id parameter has been moved from by then. No
  // config is set, which reads back as "{}".
  void add(std::string_view company_id, std::string id, bool active, std::int64_t interval,
           Clock::time_point created_at = kNow) {
    NewIntegration integration;
    integration.id = std::move(id);
    integration.provider = "shopify";
    integration.name = "Shop " + integration.id;
    integration.credentials_enc = "enc:00";
    integration.active = active;
    integration.sync_interval_minutes = interval;
    integration.created_at = created_at;
    ASSERT_TRUE(insert_integration(pool(), company_id, integration));
  }
  // Records a successful sync for company c1. Without a cursor argument it passes nullopt, which
  // leaves the stored cursor alone.
  void synced(std::string_view id, Clock::time_point at,
              std::optional<std::string_view> cursor = std::nullopt) {
    ASSERT_TRUE(record_sync_result(pool(), "c1", id, cursor, "ok", "done", at));
  }
  // Prefixes each id with its company and sorts the result, so the tests do not depend on the
  // order in which due integrations are returned.
  std::vector<std::string> due_ids(Clock::time_point now = kNow) {
    std::vector<std::string> ids;
    for (const DueIntegration& due : ok(due_integrations(pool(), now))) {
      ids.push_back(due.company_id + "/" + due.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(IntegrationsStoreTest, InsertedIntegrationReadsBack) {
  add("c1", "i1", false, 0);
  const Integration expected{"i1",
                             "shopify",
                             "Shop i1",
                             "{}",
                             false,
                             0,
                             std::nullopt,
                             std::nullopt,
                             std::nullopt,
                             std::nullopt,
                             "2025-03-01T12:00:00.500+00:00"};
  EXPECT_EQ(ok(get_integration(pool(), "c1", "i1")), expected);
  // The same id asked for under another company is simply not found; it is not an error.
  EXPECT_EQ(ok(get_integration(pool(), "c2", "i1")), std::nullopt);
  EXPECT_EQ(ok(get_integration_credentials(pool(), "c1", "i1")), "enc:00");
  EXPECT_EQ(ok(get_integration_credentials(pool(), "c2", "i1")), std::nullopt);
}

TEST_F(IntegrationsStoreTest, ListNewestFirstAndChanges) {
  // The older one is inserted first, so the newest-first list differs from insertion order.
  add("c1", "old", true, 0, kNow - 1h);
  add("c1", "new", true, 0, kNow);
  add("c2", "foreign", true, 0);
  std::vector<std::string> ids;
  for (const Integration& found : ok(list_integrations(pool(), "c1"))) ids.push_back(found.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "old"}));

  ASSERT_TRUE(update_integration(pool(), "c1", "old", "Renamed", R"({"a":1})", false, 15));
  const Integration changed = *ok(get_integration(pool(), "c1", "old"));
  EXPECT_EQ(changed.name, "Renamed");
  EXPECT_EQ(changed.config_json, R"({"a":1})");
  EXPECT_FALSE(changed.active);
  EXPECT_EQ(changed.sync_interval_minutes, 15);

  ASSERT_TRUE(set_integration_credentials(pool(), "c1", "old", "enc:ff"));
  EXPECT_EQ(ok(get_integration_credentials(pool(), "c1", "old")), "enc:ff");
  // Credentials that are NULL read as nullopt, the same answer as for an integration that is not
  // there.
  exec("UPDATE integrations SET credentials_enc = NULL WHERE id = 'new'");
  EXPECT_EQ(ok(get_integration_credentials(pool(), "c1", "new")), std::nullopt);

  ASSERT_TRUE(delete_integration(pool(), "c1", "old"));
  // Both calls return the number of rows touched. The fallback of -1 keeps a storage error from
  // passing as "no rows".
  EXPECT_EQ(delete_integration(pool(), "c1", "missing").value_or(-1), 0);
  EXPECT_EQ(update_integration(pool(), "c1", "missing", "x", "{}", true, 1).value_or(-1), 0);
  EXPECT_EQ(ok(list_integrations(pool(), "c1")).size(), 1u);
}

TEST_F(IntegrationsStoreTest, SyncResultKeepsTheCursorUnlessGivenOne) {
  add("c1", "i1", true, 60);
  synced("i1", kNow - 2h, "cursor-1");
  // This sync gives no cursor: "cursor-1" stays, while the time of the last sync moves on to
  // 11:00.
  synced("i1", kNow - 1h);
  Integration read = *ok(get_integration(pool(), "c1", "i1"));
  EXPECT_EQ(read.last_cursor, "cursor-1");
  EXPECT_EQ(read.last_sync_at, "2025-03-01T11:00:00.500+00:00");
  EXPECT_EQ(read.last_status, "ok");
  EXPECT_EQ(read.last_note, "done");
  synced("i1", kNow, "cursor-2");
  EXPECT_EQ(ok(get_integration(pool(), "c1", "i1"))->last_cursor, "cursor-2");
}

TEST_F(IntegrationsStoreTest, DueIntegrationsAcrossCompanies) {
  add("c1", "never-synced", true, 60);
  add("c1", "synced-59-min-ago", true, 60);
  add("c1", "synced-60-min-ago", true, 60);
  add("c1", "synced-61-min-ago", true, 60);
  add("c1", "no-interval", true, 0);
  add("c1", "inactive", false, 60);
  add("c2", "other-company", true, 5);
  // With an interval of 60 minutes, a sync exactly 60 minutes ago is already due and one of 59
  // minutes is not. One that was never synced is due at once; an interval of 0 or an inactive
  // integration is never picked.
  synced("synced-59-min-ago", kNow - 59min);
  synced("synced-60-min-ago", kNow - 60min);
  synced("synced-61-min-ago", kNow - 61min);
  EXPECT_EQ(due_ids(), (std::vector<std::string>{"c1/never-synced", "c1/synced-60-min-ago",
                                                 "c1/synced-61-min-ago", "c2/other-company"}));
  // The 59-minute one becomes due a minute later.
  EXPECT_EQ(due_ids(kNow + 1min).size(), 5u);
}

TEST_F(IntegrationsStoreTest, RunLogNewestFirstWithALimit) {
  add("c1", "i1", true, 60);
  // Stores 55 runs a minute apart, numbered 0 to 54 in processed. A limit of 50, newest first,
  // returns 54 down to 5, so the five oldest fall off. Only the last run has a note, which lets
  // runs[1] show that a missing note reads as nullopt.
  for (int minute = 0; minute < 55; ++minute) {
    NewIntegrationRun run;
    run.id = "run" + std::to_string(minute);
    run.integration_id = "i1";
    run.started_at = kNow + std::chrono::minutes(minute);
    run.finished_at = run.started_at + 1s;
    run.status = minute % 2 ? "error" : "ok";
    run.processed = minute;
    if (minute == 54) run.note = "last";
    ASSERT_TRUE(insert_integration_run(pool(), "c1", run));
  }
  const auto runs = ok(list_integration_runs(pool(), "c1", "i1", 50));
  ASSERT_EQ(runs.size(), 50u);
  EXPECT_EQ(runs.front(), (IntegrationRun{"2025-03-01T12:54:00.500+00:00",
                                          "2025-03-01T12:54:01.500+00:00", "ok", 54, 0, "last"}));
  EXPECT_EQ(runs.back().processed, 5);
  EXPECT_EQ(runs[1].note, std::nullopt);
  EXPECT_TRUE(ok(list_integration_runs(pool(), "c2", "i1", 50)).empty());
}

}  // namespace
}  // namespace brevano::storage
