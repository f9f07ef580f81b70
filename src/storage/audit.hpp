// The audit store: an append-only log (`audit_log`) of notable changes
// (finalising, payments, anonymising, data exports). A row is written once
// and never changed; its id and time come from the table. Safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

struct AuditEntry {
  // Ascends with every row.
  std::int64_t id = 0;
  std::optional<std::string> user_id;
  std::string action;
  std::optional<std::string> entity;
  std::optional<std::string> entity_id;
  std::optional<std::string> detail;
  // SQLite's datetime('now') form, UTC.
  std::string created_at;

  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

// One statement of its own, outside the transaction of the change it records.
core::Result<void> write_audit(Pool& pool, std::string_view company_id,
                               std::optional<std::string_view> user_id, std::string_view action,
                               std::optional<std::string_view> entity,
                               std::optional<std::string_view> entity_id,
                               std::optional<std::string_view> detail);

// The company's `limit` newest rows, newest first.
core::Result<std::vector<AuditEntry>> list_audit(Pool& pool, std::string_view company_id,
                                                 std::int64_t limit);

}  // namespace brevano::storage
