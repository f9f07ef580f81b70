/*
 * Stores, lists and deletes charges, with attention to how ids are chosen: a blank id draws a
 * number from the company's counter, while another id is kept and replaces an existing charge. The
 * tests read the whole list back after changes, and the last one also uses the catalogue to show
 * what a deletion leaves there.
 */
#include "storage/charges.hpp"

#include <gtest/gtest.h>

#include "storage/catalog.hpp"
#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using catalog::Charge;
using catalog::ChargeKind;
using invoicing::VatTreatment;

class ChargesStoreTest : public testing::StoreTest {
 protected:
  static Charge charge(std::string id, std::string name) {
    Charge charge;
    charge.company_id = "c1";
    charge.id = std::move(id);
    charge.name = std::move(name);
    charge.amount = "0.25";
    return charge;
  }
  // A failed query is recorded and gives an empty list, so size checks must precede indexing.
  std::vector<Charge> listed(std::string_view company_id = "c1") {
    auto charges = list_charges(pool(), company_id);
    EXPECT_TRUE(charges) << charges.error().display();
    return charges ? *charges : std::vector<Charge>{};
  }
};

TEST_F(ChargesStoreTest, BlankIdsDrawNewIdsAndOthersAreKeptAsGiven) {
  struct Case {
    std::string id;
    std::string stored_as;
  };
  // The order of the cases matters, as they share one counter. " own id " keeps its blanks and
  // uses no number, so the blank id after it gets CHG-0003.
  const Case cases[] = {
      {"", "CHG-0001"},
      {"  \t", "CHG-0002"},
      {" own id ", " own id "},
      {"", "CHG-0003"},
  };
  for (const Case& c : cases) {
    auto id = upsert_charge(pool(), charge(c.id, "n" + c.stored_as));
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(*id, c.stored_as);
  }
  EXPECT_EQ(listed().size(), 4u);
  // Another company counts on its own.
  Charge other = charge("", "x");
  other.company_id = "c2";
  EXPECT_EQ(upsert_charge(pool(), other), "CHG-0001");
}

TEST_F(ChargesStoreTest, ANewChargeDrawsPastIdsThatAreTaken) {
  const Charge chosen = charge("CHG-0002", "Chosen");
  ASSERT_TRUE(upsert_charge(pool(), chosen));
  ASSERT_TRUE(upsert_charge(pool(), charge("CHG-0003", "Chosen too")));
  EXPECT_EQ(upsert_charge(pool(), charge("", "First")), "CHG-0001");
  // The counter would give 2 and then 3, but both ids were taken by hand, so the draw moves on to
  // 4. The third charge follows with 5 and needs no skipping.
  EXPECT_EQ(upsert_charge(pool(), charge("", "Second")), "CHG-0004");
  EXPECT_EQ(upsert_charge(pool(), charge(" ", "Third")), "CHG-0005");
  const auto charges = listed();
  // Five calls must give five rows; a drawn id that hit a chosen one would have replaced it and
  // left fewer.
  ASSERT_EQ(charges.size(), 5u);
  EXPECT_EQ(charges[0], chosen);  // ordered by name: "Chosen" first, unchanged
}

TEST_F(ChargesStoreTest, StoringUnderAnExistingIdReplacesEveryColumn) {
  Charge first = charge("CHG-0001", "Deposit");
  first.kind = ChargeKind::Percentage;
  first.vat = VatTreatment::Zero;
  first.country = "NL";
  first.active = false;
  first.aggregate = true;
  ASSERT_TRUE(upsert_charge(pool(), first));
  EXPECT_EQ(listed(), std::vector<Charge>{first});

  // Leaves kind, vat, country, active and aggregate as the type starts them, so a column that was
  // not rewritten would still show a value from the first charge.
  const Charge second = charge("CHG-0001", "Recycling");
  ASSERT_TRUE(upsert_charge(pool(), second));
  EXPECT_EQ(listed(), std::vector<Charge>{second});  // the country is cleared too
}

TEST_F(ChargesStoreTest, ListIsOrderedByNameAndReadsUnknownTextsAsDefaults) {
  EXPECT_TRUE(listed().empty());
  for (auto [id, name] : {std::pair{"1", "beta"}, {"2", "Zeta"}, {"3", "alpha"}}) {
    ASSERT_TRUE(upsert_charge(pool(), charge(id, name)));
  }
  exec("UPDATE charges SET vat = 'half' WHERE id = '3'");
  const auto charges = listed();
  ASSERT_EQ(charges.size(), 3u);
  // Names order by byte, so the capital in "Zeta" comes before "alpha" and "beta".
  EXPECT_EQ(charges[0].name, "Zeta");
  EXPECT_EQ(charges[1].name, "alpha");
  EXPECT_EQ(charges[1].vat, VatTreatment::Standard);
  EXPECT_EQ(charges[2].name, "beta");
  EXPECT_TRUE(listed("c2").empty());
}

TEST_F(ChargesStoreTest, DeleteLeavesCatalogueLinks) {
  ASSERT_TRUE(upsert_charge(pool(), charge("CHG-0001", "Deposit")));
  SqliteCatalogRepository catalog(pool());
  catalog::CatalogItem item;
  item.company_id = "c1";
  item.id = "ART-00001";
  item.description = "Bottle";
  item.unit_price = "1";
  item.charge_ids = {"CHG-0001"};
  ASSERT_TRUE(catalog.insert(item));

  ASSERT_TRUE(delete_charge(pool(), "c1", "CHG-0001"));
  EXPECT_TRUE(listed().empty());
  auto read = catalog.get("c1", "ART-00001");
  ASSERT_TRUE(read && read->has_value());
  // The link outlives the charge, so code that reads charge_ids must handle an id that no longer
  // has a charge.
  EXPECT_EQ((*read)->charge_ids, std::vector<std::string>{"CHG-0001"});
  // Deleting an unknown charge counts as success, so a repeated delete does no harm.
  EXPECT_TRUE(delete_charge(pool(), "c1", "missing"));
}

}  // namespace
}  // namespace brevano::storage
