/*
 * Stores catalogue items with their tiers, components and charge ids, and checks that each item is
 * written, read and deleted as one whole. An item spans four tables, so tests compare complete
 * items and also count rows to find leftovers. Triggers made with raw SQL break a write half way,
 * and a test with two threads looks for reads that mix two versions. Each call goes through a new
 * repository on the shared pool, so results come from the database and not from an object's
 * memory.
 */
#include "storage/catalog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using catalog::BundleComponent;
using catalog::CatalogItem;
using catalog::ItemKind;
using catalog::PriceTier;
using core::DomainError;
using invoicing::VatTreatment;

class CatalogStoreTest : public testing::StoreTest {
 protected:
  // A product of company c1 with the three lists empty and no unit; tests set just the fields they
  // are about.
  static CatalogItem item(std::string id, std::string description) {
    CatalogItem item;
    item.company_id = "c1";
    item.id = std::move(id);
    item.kind = ItemKind::Product;
    item.description = std::move(description);
    item.unit_price = "10.00";
    return item;
  }

  // A table name can't be a bound SQL parameter, so it is joined into the text; pass literals
  // only.
  std::int64_t rows_of(std::string_view table) {
    return count(std::string("SELECT COUNT(*) FROM ") + std::string(table) +
                 " WHERE company_id = 'c1'");
  }
  // Counts can't be negative, so a sum of 0 proves that each of the four tables is empty for c1.
  std::int64_t all_rows() {
    return rows_of("catalog_items") + rows_of("catalog_tiers") + rows_of("catalog_components") +
           rows_of("catalog_item_charges");
  }

  // Made after SetUp has opened the pool.
  SqliteCatalogRepository repo() { return SqliteCatalogRepository(pool()); }
};

TEST_F(CatalogStoreTest, InsertedItemReadsBackWithNormalisedLists) {
  CatalogItem bundle = item("B1", "Bundle");
  bundle.kind = ItemKind::Service;
  // An empty unit is a value of its own and must read back as "", while the plain item below,
  // which sets none, reads back as absent.
  bundle.unit = "";
  bundle.vat = VatTreatment::Reduced;
  bundle.price_includes_vat = true;
  bundle.tiers = {{10, "8.00"}, {1, "9.00"}, {5, "2.00"}, {5, "1.50"}};
  bundle.components = {{"A", "1", "first"}, {"B", "2.5", ""}, {"A", "1", "again"}};
  bundle.charge_ids = {"CHG-0002", "CHG-0001", "CHG-0002"};
  ASSERT_TRUE(repo().insert(bundle));

  auto got = repo().get("c1", "B1");
  ASSERT_TRUE(got) << got.error().display();
  // The outer result tells whether the query ran, the inner optional whether the item exists. Both
  // need checking before the item is used.
  ASSERT_TRUE(got->has_value());
  const CatalogItem& read = **got;
  // Tiers sorted by min_qty; of two tiers with min_qty 5 the later stays.
  EXPECT_EQ(read.tiers, (std::vector<PriceTier>{{1, "9.00"}, {5, "1.50"}, {10, "8.00"}}));
  // Components keep every entry in the order given.
  EXPECT_EQ(read.components, bundle.components);
  // Charge ids once each, in text order.
  EXPECT_EQ(read.charge_ids, (std::vector<std::string>{"CHG-0001", "CHG-0002"}));
  EXPECT_EQ(read.kind, ItemKind::Service);
  EXPECT_EQ(read.unit, std::optional<std::string>(""));
  EXPECT_EQ(read.vat, VatTreatment::Reduced);
  EXPECT_TRUE(read.price_includes_vat);
  EXPECT_EQ(read.unit_price, "10.00");

  ASSERT_TRUE(repo().insert(item("P1", "Plain")));
  auto plain = repo().get("c1", "P1");
  ASSERT_TRUE(plain && plain->has_value());
  EXPECT_EQ((*plain)->unit, std::nullopt);
  EXPECT_TRUE((*plain)->tiers.empty());
}

TEST_F(CatalogStoreTest, GetIsScopedToTheCompany) {
  ASSERT_TRUE(repo().insert(item("P1", "Plain")));
  auto other = repo().get("c2", "P1");
  // An item of another company is a successful read with nothing in it, not an error.
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());
  EXPECT_EQ(repo().exists("c1", "P1"), true);
  EXPECT_EQ(repo().exists("c2", "P1"), false);
}

TEST_F(CatalogStoreTest, UnknownStoredTextsReadAsDefaults) {
  // Written by raw SQL because the VatTreatment type can't express "super". The known kind in the
  // same row must still be read as it is.
  exec(
      "INSERT INTO catalog_items (company_id, id, kind, description, vat) VALUES "
      "('c1', 'X', 'service', 'x', 'super')");
  auto got = repo().get("c1", "X");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->vat, VatTreatment::Standard);
  EXPECT_EQ((*got)->kind, ItemKind::Service);
}

TEST_F(CatalogStoreTest, ListSearchesDescriptions) {
  for (auto [id, description] :
       {std::pair{"1", "beta ABC"}, {"2", "Alpha"}, {"3", "gamma"}, {"4", "50% off"}}) {
    CatalogItem added = item(id, description);
    added.tiers = {{1, "1"}};
    ASSERT_TRUE(repo().insert(added));
  }
  // Its description would match in several cases below, so a list that forgot the company would
  // show an extra id.
  ASSERT_TRUE(repo().insert([] {
    CatalogItem foreign = item("9", "Alpha elsewhere");
    foreign.company_id = "c2";
    return foreign;
  }()));

  struct Case {
    std::optional<std::string_view> search;
    std::vector<std::string> ids;
  };
  // "abc" finds "beta ABC", so case is ignored. Blanks around a search are dropped, and a search
  // of blanks alone counts as no search.
  const Case cases[] = {
      {std::nullopt, {"4", "2", "1", "3"}},  // byte order: digits, capitals, small letters
      {"  \t", {"4", "2", "1", "3"}},
      {"abc", {"1"}},
      {" gamma ", {"3"}},
      {"%", {"4", "2", "1", "3"}},  // the search's own wildcards act as such
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    auto items = repo().list("c1", c.search);
    ASSERT_TRUE(items) << items.error().display();
    std::vector<std::string> ids;
    for (const CatalogItem& listed : *items) {
      ids.push_back(listed.id);
      EXPECT_EQ(listed.tiers.size(), 1u) << "each item comes complete";
    }
    EXPECT_EQ(ids, c.ids) << c.search.value_or("(none)");
  }
}

TEST_F(CatalogStoreTest, ListGivesEachItemItsOwnLists) {
  CatalogItem a = item("A", "appel");
  a.tiers = {{5, "1"}, {1, "2"}};
  a.components = {{"B", "2", "z"}, {"A", "1", "a"}};
  a.charge_ids = {"c2", "c1"};
  CatalogItem b = item("B", "peer");
  b.charge_ids = {"c3"};
  CatalogItem c = item("C", "appelsap");
  c.tiers = {{3, "7"}};
  // Has the same id and description as item a. If child rows were matched by item id without the
  // company, tier 99 and charge "x" would turn up in c1's item.
  CatalogItem foreign = item("A", "appel");
  foreign.company_id = "c2";
  foreign.tiers = {{99, "0"}};
  foreign.charge_ids = {"x"};
  for (const CatalogItem& added : {a, b, c, foreign}) ASSERT_TRUE(repo().insert(added));

  // Both forms of the list must fill in the child rows. "appel" matches "appel" and "appelsap" but
  // not "peer", hence two items instead of three.
  for (const std::optional<std::string_view> search :
       {std::optional<std::string_view>(), std::optional<std::string_view>("appel")}) {
    auto items = repo().list("c1", search);
    ASSERT_TRUE(items) << items.error().display();
    ASSERT_EQ(items->size(), search ? 2u : 3u);
    for (const CatalogItem& listed : *items) {
      auto single = repo().get("c1", listed.id);
      ASSERT_TRUE(single && single->has_value());
      // get() serves as the reference, so list() must agree with it on every field, including the
      // order within each list.
      EXPECT_EQ(listed, **single) << listed.id;
    }
  }
}

TEST_F(CatalogStoreTest, UpdateReplacesListsAsAWhole) {
  CatalogItem full = item("P1", "Plain");
  full.tiers = {{1, "9"}};
  full.components = {{"A", "1", ""}};
  full.charge_ids = {"CHG-0001"};
  ASSERT_TRUE(repo().insert(full));

  // Has no lists at all, so the update must remove the old child rows instead of merging with
  // them.
  CatalogItem bare = item("P1", "Renamed");
  bare.kind = ItemKind::Service;
  ASSERT_TRUE(repo().update(bare));
  auto got = repo().get("c1", "P1");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, bare);
  EXPECT_EQ(
      rows_of("catalog_tiers") + rows_of("catalog_components") + rows_of("catalog_item_charges"),
      0);

  // An update of a missing item is no failure and creates nothing.
  EXPECT_TRUE(repo().update(item("missing", "x")));
  // Update alone never creates an item; callers must insert it first.
  EXPECT_EQ(repo().exists("c1", "missing"), false);
}

TEST_F(CatalogStoreTest, DeleteRemovesTheItemAndItsRows) {
  CatalogItem full = item("P1", "Plain");
  full.tiers = {{1, "9"}};
  full.components = {{"A", "1", ""}};
  full.charge_ids = {"CHG-0001"};
  ASSERT_TRUE(repo().insert(full));
  ASSERT_TRUE(repo().remove("c1", "P1"));
  // Covers the child tables too, so rows left without their item would show up here.
  EXPECT_EQ(all_rows(), 0);
  EXPECT_TRUE(repo().remove("c1", "never-there"));
}

TEST_F(CatalogStoreTest, InsertOfATakenIdFailsAndKeepsTheStoredItem) {
  CatalogItem first = item("P1", "First");
  first.tiers = {{1, "9"}};
  ASSERT_TRUE(repo().insert(first));
  // Differs in description and tier. The tier at 2 doesn't clash with the stored one at 1, so a
  // write that carried on after the refused item row would be visible in the comparison.
  CatalogItem second = item("P1", "Second");
  second.tiers = {{2, "8"}};
  auto inserted = repo().insert(second);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().kind(), DomainError::Kind::Storage);
  auto got = repo().get("c1", "P1");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, first);
}

// A failure in the middle of a write must leave nothing of it behind: the
// trigger aborts the second component, after the item row and its tiers.
TEST_F(CatalogStoreTest, FailureHalfWayLeavesNoRows) {
  exec(
      "CREATE TRIGGER injected_failure BEFORE INSERT ON catalog_components WHEN NEW.seq = 1 "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  CatalogItem bundle = item("B1", "Bundle");
  bundle.tiers = {{1, "9"}, {10, "8"}};
  bundle.components = {{"A", "1", ""}, {"B", "1", ""}};
  bundle.charge_ids = {"CHG-0001"};

  auto inserted = repo().insert(bundle);
  ASSERT_FALSE(inserted);
  // The trigger's own message comes through as the text of the storage error.
  EXPECT_EQ(inserted.error(), DomainError::storage("injected failure"));
  EXPECT_EQ(all_rows(), 0);

  // The same for an update: the stored item stays exactly as it was.
  CatalogItem stored = item("B1", "Stored");
  stored.tiers = {{3, "7"}};
  stored.components = {{"C", "1", ""}};
  // Succeeds although the trigger is still there: the only component has seq 0, and the trigger
  // waits for seq 1.
  ASSERT_TRUE(repo().insert(stored));
  // The bundle shares the id B1 and has two components, so this update fails at the second one.
  // Description, tiers and components must then all be those of the stored item.
  ASSERT_FALSE(repo().update(bundle));
  auto got = repo().get("c1", "B1");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, stored);
}

TEST_F(CatalogStoreTest, DeleteFailureHalfWayKeepsTheItem) {
  CatalogItem stored = item("P1", "Plain");
  stored.tiers = {{1, "9"}};
  stored.charge_ids = {"CHG-0001"};
  ASSERT_TRUE(repo().insert(stored));
  // Fires once per deleted link row, so the item needs a charge id for the removal to fail at all.
  exec(
      "CREATE TRIGGER injected_failure BEFORE DELETE ON catalog_item_charges "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  ASSERT_FALSE(repo().remove("c1", "P1"));
  auto got = repo().get("c1", "P1");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, stored);
}

// Writers and readers of one item at the same time: every read sees one
// write whole, never tiers of one and components of another.
TEST_F(CatalogStoreTest, ConcurrentWritesAndReadsSeeWholeItems) {
  // The two versions differ in description and in every list, so a mixture of them equals neither
  // one.
  CatalogItem one = item("P1", "One");
  one.tiers = {{1, "9"}, {10, "8"}};
  one.components = {{"A", "1", ""}};
  one.charge_ids = {"CHG-0001"};
  CatalogItem two = item("P1", "Two");
  two.tiers = {{5, "7"}};
  two.components = {{"B", "2", ""}, {"C", "3", ""}};
  ASSERT_TRUE(repo().insert(one));

  std::atomic<bool> writing = true;
  std::atomic<int> torn = 0;
  std::atomic<int> failed = 0;
  std::thread writer([&] {
    for (int round = 0; round < 150; ++round) {
      // The table starts with one, so round 0 writes two and the rounds alternate from there; each
      // update really changes the rows. Failures are counted and checked after both threads have
      // ended.
      if (!repo().update(round % 2 ? one : two)) ++failed;
    }
    // Ends the reader's loop. Without it reader.join() would never return.
    writing = false;
  });
  std::thread reader([&] {
    while (writing) {
      auto got = repo().get("c1", "P1");
      // Updates never take the item away, so a read that finds nothing is a failure too.
      if (!got || !got->has_value()) {
        ++failed;
      } else if (**got != one && **got != two) {
        ++torn;
      }
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(failed, 0);
}

TEST_F(CatalogStoreTest, NextIdCountsPerCompany) {
  EXPECT_EQ(repo().next_id("c1"), "ART-00001");
  EXPECT_EQ(repo().next_id("c1"), "ART-00002");
  EXPECT_EQ(repo().next_id("c2"), "ART-00001");
  // Moves the counter to the last number of five digits. The next id grows to six digits,
  // ART-100000, instead of wrapping or being cut off.
  exec("UPDATE sequences SET current = 99999 WHERE company_id = 'c1' AND name = 'catalog'");
  EXPECT_EQ(repo().next_id("c1"), "ART-100000");
}

}  // namespace
}  // namespace brevano::storage
