/*
 * Writes audit rows for two companies and reads them back, checking company scope, order, the row
 * limit and absent fields.
 */
#include "storage/audit.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "store_result.hpp"

namespace brevano::storage {
namespace {

using testing::ok;

class AuditStoreTest : public testing::StoreTest {};

TEST_F(AuditStoreTest, RowsReadBackNewestFirst) {
  ASSERT_TRUE(write_audit(pool(), "c1", std::nullopt, "finalize", "invoice", "inv1", "2025-0001"));
  ASSERT_TRUE(write_audit(pool(), "c1", std::nullopt, "payment", "invoice", "inv1", "10.00"));
  ASSERT_TRUE(write_audit(pool(), "c2", "u1", "anonymize", "relation", "000001", std::nullopt));
  ASSERT_TRUE(write_audit(pool(), "c1", std::nullopt, "gdpr_export", std::nullopt, std::nullopt,
                          std::nullopt));
  ASSERT_TRUE(write_audit(pool(), "c1", "u9", "anonymize", "relation", "000002", std::nullopt));

  // Company c1 has four rows, so a limit of 3 drops the oldest, "finalize". The c2 row written in
  // between takes no place in the three.
  const auto rows = ok(list_audit(pool(), "c1", 3));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].action, "anonymize");
  EXPECT_EQ(rows[0].user_id, "u9");
  EXPECT_EQ(rows[1].action, "gdpr_export");
  EXPECT_EQ(rows[2].action, "payment");
  EXPECT_EQ(rows[2].detail, "10.00");
  // The stored time counts whole seconds and these rows may share one, so the ids prove the order.
  EXPECT_GT(rows[0].id, rows[1].id);
  EXPECT_GT(rows[1].id, rows[2].id);

  // Absent fields stay NULL and read back absent; the time comes from the table.
  const AuditEntry& bare = rows[1];
  EXPECT_EQ(bare.user_id, std::nullopt);
  EXPECT_EQ(bare.entity, std::nullopt);
  EXPECT_EQ(bare.entity_id, std::nullopt);
  EXPECT_EQ(bare.detail, std::nullopt);
  // The value is the moment of writing, so only its length of 19 characters can be checked.
  EXPECT_EQ(bare.created_at.size(), std::string("2025-01-01 00:00:00").size());
  // Counts over all companies; only the gdpr_export row lacks all four fields.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE user_id IS NULL AND entity IS NULL AND "
                  "entity_id IS NULL AND detail IS NULL"),
            1);

  EXPECT_EQ(ok(list_audit(pool(), "c1", 50)).size(), 4u);
  EXPECT_TRUE(ok(list_audit(pool(), "c3", 50)).empty());
}

}  // namespace
}  // namespace brevano::storage
