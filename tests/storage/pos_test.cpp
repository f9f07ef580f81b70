#include "storage/pos.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "store_result.hpp"

namespace brevano::storage {
namespace {

using namespace std::chrono_literals;

using testing::ok;

const std::chrono::system_clock::time_point kNoon =
    std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 12h;

class PosStoreTest : public testing::StoreTest {
 protected:
  std::int64_t send(std::string_view company_id, std::string_view register_id, std::string_view day,
                    std::string_view ref, std::string_view description,
                    std::chrono::system_clock::time_point at = kNoon) {
    NewPosLine line{std::string(register_id),
                    std::string(day),
                    std::string(ref),
                    std::string(description),
                    "2",
                    "1.50",
                    "reduced"};
    return ok(insert_pos_transaction(pool(), company_id, line, at));
  }
  std::vector<std::string> open_refs(std::string_view register_id, std::string_view day) {
    std::vector<std::string> refs;
    for (const OpenPosLine& line : ok(open_pos_lines(pool(), "c1", register_id, day))) {
      refs.push_back(line.external_ref);
    }
    return refs;
  }
};

TEST_F(PosStoreTest, AResentLineIsIgnored) {
  EXPECT_EQ(send("c1", "till1", "2025-03-01", "t-1", "first"), 1);
  EXPECT_EQ(send("c1", "till1", "2025-03-01", "t-1", "resent"), 0);
  EXPECT_EQ(ok(open_pos_lines(pool(), "c1", "till1", "2025-03-01")),
            (std::vector<OpenPosLine>{{"t-1", "first", "2", "1.50", "reduced"}}));
  // The same outside id on another register or in another company is new.
  EXPECT_EQ(send("c1", "till2", "2025-03-01", "t-1", "other till"), 1);
  EXPECT_EQ(send("c2", "till1", "2025-03-01", "t-1", "other company"), 1);
  // The line keeps a generated id and the creation time in the stored form.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE length(id) = 32 AND created_at = "
                  "'2025-03-01T12:00:00+00:00'"),
            3);

  // Stored is stored on any day, open or closed, for that register and
  // company only.
  const auto read = ok(open_pos_lines(pool(), "c1", "till1", "2025-03-01"));
  ASSERT_TRUE(mark_pos_lines_invoiced(pool(), "c1", "till1", "2025-03-01", read, "inv1"));
  EXPECT_TRUE(ok(pos_line_stored(pool(), "c1", "till1", "t-1")));
  EXPECT_FALSE(ok(pos_line_stored(pool(), "c1", "till1", "t-2")));
  EXPECT_FALSE(ok(pos_line_stored(pool(), "c1", "till3", "t-1")));
  EXPECT_FALSE(ok(pos_line_stored(pool(), "c3", "till1", "t-1")));
}

TEST_F(PosStoreTest, OpenLinesOfARegisterAndDay) {
  send("c1", "till1", "2025-03-01", "b", "same time b");
  send("c1", "till1", "2025-03-01", "a", "same time a");
  send("c1", "till1", "2025-03-01", "0", "earlier", kNoon - 1s);
  send("c1", "till1", "2025-03-02", "other-day", "x");
  send("c1", "till2", "2025-03-01", "other-till", "x");
  send("c2", "till1", "2025-03-01", "other-company", "x");
  EXPECT_EQ(open_refs("till1", "2025-03-01"), (std::vector<std::string>{"0", "a", "b"}));
}

TEST_F(PosStoreTest, DayCloseMarksOnlyTheLinesItRead) {
  send("c1", "till1", "2025-03-01", "a", "x");
  send("c1", "till1", "2025-03-01", "b", "x");
  const auto read = ok(open_pos_lines(pool(), "c1", "till1", "2025-03-01"));
  // A line recorded between the close's read and its mark is not the
  // closing invoice's: it stays open.
  send("c1", "till1", "2025-03-01", "c", "during the close");
  ASSERT_TRUE(mark_pos_lines_invoiced(pool(), "c1", "till1", "2025-03-01", read, "inv1"));
  EXPECT_EQ(open_refs("till1", "2025-03-01"), std::vector<std::string>{"c"});

  // Marking again touches no line that is closed already.
  const auto late = ok(open_pos_lines(pool(), "c1", "till1", "2025-03-01"));
  ASSERT_TRUE(mark_pos_lines_invoiced(pool(), "c1", "till1", "2025-03-01", read, "inv2"));
  ASSERT_TRUE(mark_pos_lines_invoiced(pool(), "c1", "till1", "2025-03-01", late, "inv2"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE invoice_id = 'inv1'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE invoice_id = 'inv2'"), 1);
  EXPECT_TRUE(open_refs("till1", "2025-03-01").empty());

  // A line of the same reference on another register, day or company is
  // never marked by this close.
  send("c1", "till2", "2025-03-01", "a", "x");
  send("c1", "till1", "2025-03-02", "d", "x");
  send("c2", "till1", "2025-03-01", "a", "x");
  ASSERT_TRUE(mark_pos_lines_invoiced(
      pool(), "c1", "till1", "2025-03-01",
      std::vector<OpenPosLine>{{"a", "", "", "", ""}, {"d", "", "", "", ""}}, "inv3"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_transactions WHERE invoice_id = 'inv3'"), 0);

  // A closed line resent, also on another day, is still refused.
  EXPECT_EQ(send("c1", "till1", "2025-03-05", "a", "again"), 0);
  EXPECT_TRUE(open_refs("till1", "2025-03-05").empty());
}

}  // namespace
}  // namespace brevano::storage
