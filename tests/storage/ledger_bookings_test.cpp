/*
 * Checks that an invoice has at most one ledger booking, which a later booking replaces, and that
 * bookings stay within their company. Setup gives c1 and c2 an invoice each, under different ids,
 * so an id from the wrong company is one that does exist elsewhere.
 */
#include "storage/ledger_bookings.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "store_result.hpp"

namespace brevano::storage {
namespace {

using testing::ok;

class LedgerBookingsStoreTest : public testing::StoreTest {
 protected:
  // The base setup must run first, because exec needs its database. Relations go in before the
  // invoices that refer to them.
  void SetUp() override {
    StoreTest::SetUp();
    exec(
        "INSERT INTO relations (company_id, id, name) VALUES ('c1', 'r1', 'R'), ('c2', 'r1', 'R')");
    exec(
        "INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES "
        "('c1', 'inv1', 'r1', '2025-01-01'), ('c2', 'inv2', 'r1', '2025-01-01')");
  }
};

TEST_F(LedgerBookingsStoreTest, ASecondBookingKeepsOneRow) {
  EXPECT_EQ(ok(get_ledger_booking(pool(), "c1", "inv1")), std::nullopt);
  ASSERT_TRUE(upsert_ledger_booking(pool(), "c1", "inv1", "BK-1", "V2025-1"));
  // Backdated so that the second upsert's new booking time shows without waiting for the clock.
  exec("UPDATE ledger_bookings SET booked_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(upsert_ledger_booking(pool(), "c1", "inv1", "BK-2", "V2025-2"));

  EXPECT_EQ(ok(get_ledger_booking(pool(), "c1", "inv1")), (LedgerBooking{"BK-2", "V2025-2"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM ledger_bookings"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ledger_bookings WHERE booked_at > '2000-01-01 00:00:00'"),
            1);
}

TEST_F(LedgerBookingsStoreTest, BookingsBelongToTheirCompany) {
  ASSERT_TRUE(upsert_ledger_booking(pool(), "c1", "inv1", "BK-1", "V1"));
  EXPECT_EQ(ok(get_ledger_booking(pool(), "c2", "inv1")), std::nullopt);
  // A document the company does not have is refused by the table's trigger.
  auto refused = upsert_ledger_booking(pool(), "c1", "inv2", "BK-9", "V9");
  ASSERT_FALSE(refused);
  // The trigger's own message comes through unchanged as a storage error.
  EXPECT_EQ(refused.error(),
            core::DomainError::storage("invoice_id bestaat niet binnen deze company"));
}

}  // namespace
}  // namespace brevano::storage
