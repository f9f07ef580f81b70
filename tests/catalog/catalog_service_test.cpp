/*
 * Checks catalog validation and the create, update and list functions against an in-memory
 * repository, plus the enum texts and the defaults of a charge. The fake counts its calls and
 * exposes its rows, so a test can see both what was stored and whether the repository was reached
 * at all. The service test runs as one sequence on one fake: later steps rely on the ids and rows
 * that earlier steps left behind.
 */
#include "catalog/catalog_service.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <utility>

#include "catalog/charge.hpp"
#include "support/fake_keyed_repository.hpp"

namespace brevano::catalog {
namespace {

using core::DomainError;

// Items in memory keyed by (company, id), ids "ART-" and five digits.
class FakeCatalogRepository
    : public brevano::testing::FakeKeyedRepository<CatalogRepository, CatalogItem> {
 public:
  int drawn = 0;

  core::Result<std::vector<CatalogItem>> list(std::string_view company_id,
                                              std::optional<std::string_view>) override {
    ++calls;
    std::vector<CatalogItem> found;
    for (const auto& [key, item] : rows) {
      if (key.first == company_id) found.push_back(item);
    }
    return found;
  }
  core::Result<std::string> next_id(std::string_view) override {
    ++calls;
    // The counter goes up before formatting, so a new fake gives ART-00001 first. The width of
    // five is a minimum: a sixth digit would widen the id, not be cut off.
    return fmt::format("ART-{:05}", ++drawn);
  }
};

// The defaults pass validation, so a test sets only the value it is about.
CatalogItem item(std::string id, std::string description = "Consultancy",
                 std::string price = "95.00") {
  CatalogItem i;
  i.company_id = "default";
  i.id = std::move(id);
  i.kind = ItemKind::Service;
  i.description = std::move(description);
  i.unit_price = std::move(price);
  return i;
}

std::string key_of(const CatalogItem& i) {
  auto result = validate_catalog_item(i);
  return result ? std::string("ok") : result.error().text();
}

TEST(ValidateCatalogItem, DescriptionThenPrice) {
  struct Case {
    std::string description;
    std::string price;
    std::string key;
  };
  // Prices may have outer blanks, be zero or use an exponent, but not a decimal comma or a
  // negative value. The last row has both values wrong and expects the description error, which
  // fixes the order of the two checks.
  const Case cases[] = {
      {"Item", "12.50", "ok"},
      {"Item", " 12.50 ", "ok"},
      {"Item", "0", "ok"},
      {"Item", "1e2", "ok"},
      {"Item", "1.5E-1", "ok"},
      {"Item", "", "error.catalog.invalid_price"},
      {"Item", "abc", "error.catalog.invalid_price"},
      {"Item", "12,50", "error.catalog.invalid_price"},
      {"Item", "-0.01", "error.catalog.invalid_price"},
      {"   ", "12.50", "error.catalog.description_required"},
      {"   ", "abc", "error.catalog.description_required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_of(item("A", c.description, c.price)), c.key)
        << "'" << c.description << "' / '" << c.price << "'";
  }

  // Tiers, components and charge ids are stored as given.
  CatalogItem loose = item("A");
  loose.tiers = {{10, "-3"}};
  loose.components = {{"ART-00002", "many", ""}};
  loose.charge_ids = {"whatever"};
  EXPECT_EQ(key_of(loose), "ok");
}

TEST(CatalogService, CreateUpdateAndTheirAnswers) {
  FakeCatalogRepository repo;
  auto blank = create_catalog_item(repo, item("", "  "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), DomainError::validation("error.catalog.description_required"));
  // Zero calls shows that validation comes before drawing an id, so a refused item uses up no
  // number.
  EXPECT_EQ(repo.calls, 0);

  CatalogItem bundle = item("");
  // The repeated component and the unsorted charge ids must come back unchanged: creating neither
  // removes duplicates nor sorts.
  bundle.components = {{"ART-00009", "2", "part"}, {"ART-00009", "2", "part"}};
  bundle.charge_ids = {"CHG-2", "CHG-1"};
  auto drawn = create_catalog_item(repo, bundle);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(*drawn, "ART-00001");
  CatalogItem stored = bundle;
  stored.id = "ART-00001";
  EXPECT_EQ((repo.rows.at({"default", "ART-00001"})), stored);
  EXPECT_TRUE(bundle.id.empty());  // the caller's item is untouched

  auto taken = create_catalog_item(repo, item("ART-00001"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), DomainError::already_exists("CatalogItem", "ART-00001"));
  // A free id given by the caller is kept; only an empty id makes the service draw one.
  auto own = create_catalog_item(repo, item("SKU-7"));
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, "SKU-7");

  auto missing = update_catalog_item(repo, item("NOPE"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), DomainError::not_found("CatalogItem", "NOPE"));
  // SKU-7 exists by now, so only the price can cause this refusal.
  auto bad_price = update_catalog_item(repo, item("SKU-7", "Item", "-1"));
  ASSERT_FALSE(bad_price);
  EXPECT_EQ(bad_price.error(), DomainError::validation("error.catalog.invalid_price"));

  CatalogItem changed = item("SKU-7", "Renamed", "10");
  changed.tiers = {{5, "9"}};
  ASSERT_TRUE(update_catalog_item(repo, changed));
  EXPECT_EQ((repo.rows.at({"default", "SKU-7"})), changed);

  auto listed = list_catalog_items(repo, "default", std::nullopt);
  ASSERT_TRUE(listed);
  // ART-00001 and SKU-7; the refused calls added no row.
  EXPECT_EQ(listed->size(), 2u);
}

TEST(CatalogEnumerations, TextsAndChargeDefaults) {
  EXPECT_EQ(to_text(ItemKind::Product), "product");
  EXPECT_EQ(to_text(ItemKind::Service), "service");
  // Texts are matched exactly: a capital letter or a shortened word gives no value.
  EXPECT_EQ(item_kind_from_text("service"), ItemKind::Service);
  EXPECT_FALSE(item_kind_from_text("Service"));
  EXPECT_EQ(to_text(ChargeKind::Percentage), "percentage");
  EXPECT_EQ(charge_kind_from_text("fixed"), ChargeKind::Fixed);
  EXPECT_FALSE(charge_kind_from_text("percent"));

  const Charge charge;
  EXPECT_EQ(charge.kind, ChargeKind::Fixed);
  EXPECT_TRUE(charge.active);
  EXPECT_FALSE(charge.aggregate);
}

}  // namespace
}  // namespace brevano::catalog
