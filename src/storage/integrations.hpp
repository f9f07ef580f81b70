// The integrations store: configured connectors (`integrations`) with their
// encrypted credentials and state after the last sync, and the log of sync
// runs (`integration_runs`). Times are taken as time points and stored in the
// one RFC 3339 UTC form (core/clock.hpp). One statement per operation; safe
// on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

// One configured connector. The encrypted credentials are read apart and
// never leave the connector code.
struct Integration {
  std::string id;
  std::string provider;
  std::string name;
  std::string config_json;
  bool active = true;
  // Minutes between scheduled syncs; 0 for none.
  std::int64_t sync_interval_minutes = 0;
  std::optional<std::string> last_cursor;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_status;
  std::optional<std::string> last_note;
  std::string created_at;

  friend bool operator==(const Integration&, const Integration&) = default;
};

struct DueIntegration {
  std::string company_id;
  std::string id;
  std::string provider;

  friend bool operator==(const DueIntegration&, const DueIntegration&) = default;
};

struct IntegrationRun {
  std::string started_at;
  std::string finished_at;
  std::string status;  // "ok" or "error"
  std::int64_t processed = 0;
  std::int64_t skipped = 0;
  std::optional<std::string> note;

  friend bool operator==(const IntegrationRun&, const IntegrationRun&) = default;
};

struct NewIntegration {
  std::string id;
  std::string provider;
  std::string name;
  std::string config_json = "{}";
  std::optional<std::string> credentials_enc;
  bool active = true;
  std::int64_t sync_interval_minutes = 0;
  std::chrono::system_clock::time_point created_at;
};

struct NewIntegrationRun {
  std::string id;
  std::string integration_id;
  std::chrono::system_clock::time_point started_at;
  std::chrono::system_clock::time_point finished_at;
  std::string status;
  std::int64_t processed = 0;
  std::int64_t skipped = 0;
  std::optional<std::string> note;
};

// The company's integrations, newest first.
core::Result<std::vector<Integration>> list_integrations(Pool& pool, std::string_view company_id);
core::Result<std::optional<Integration>> get_integration(Pool& pool, std::string_view company_id,
                                                         std::string_view id);
core::Result<void> insert_integration(Pool& pool, std::string_view company_id,
                                      const NewIntegration& integration);
// Missing rows are no failure for the updates and the delete; update and
// delete give the number of rows they changed (0 or 1).
core::Result<std::int64_t> update_integration(Pool& pool, std::string_view company_id,
                                              std::string_view id, std::string_view name,
                                              std::string_view config_json, bool active,
                                              std::int64_t sync_interval_minutes);
core::Result<void> set_integration_credentials(Pool& pool, std::string_view company_id,
                                               std::string_view id,
                                               std::string_view credentials_enc);
// None when the row is missing or holds no credentials.
core::Result<std::optional<std::string>> get_integration_credentials(Pool& pool,
                                                                     std::string_view company_id,
                                                                     std::string_view id);
// Leaves the integration's runs and the external references its syncs wrote.
core::Result<std::int64_t> delete_integration(Pool& pool, std::string_view company_id,
                                              std::string_view id);
// The cursor is replaced only when one is given; status, note and the sync
// time always.
core::Result<void> record_sync_result(Pool& pool, std::string_view company_id, std::string_view id,
                                      std::optional<std::string_view> cursor,
                                      std::string_view status, std::string_view note,
                                      std::chrono::system_clock::time_point synced_at);
core::Result<void> insert_integration_run(Pool& pool, std::string_view company_id,
                                          const NewIntegrationRun& run);
// The integration's `limit` newest runs, newest first.
core::Result<std::vector<IntegrationRun>> list_integration_runs(Pool& pool,
                                                                std::string_view company_id,
                                                                std::string_view integration_id,
                                                                std::int64_t limit);
// Every company's active integrations with an interval that never synced or
// whose last sync plus the interval is at or before `now`, compared to the
// second. In no stated order.
core::Result<std::vector<DueIntegration>> due_integrations(
    Pool& pool, std::chrono::system_clock::time_point now);

Integration integration_from_row(Row& row);

}  // namespace brevano::storage
