/*
 * Checks settings and company assets, which treat a missing value differently. A setting is looked
 * up under the company, then under `default`, and last comes the caller's own fallback, which also
 * covers a failed read. An asset belongs to one company alone and is simply absent when that
 * company has none.
 */
#include "storage/settings.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using testing::StoreTest;

class SettingsTest : public StoreTest {};

TEST_F(SettingsTest, FallsBackFromCompanyToDefaultToCaller) {
  set("default", "both", "shared");
  set("acme", "both", "own");
  set("default", "shared_only", "from default");
  set("acme", "emptied", "");
  set("default", "emptied", "from default");

  struct Case {
    const char* company;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"acme", "both", "own"},                  // the company's value wins
      {"acme", "shared_only", "from default"},  // falls back to default
      {"other", "shared_only", "from default"},
      {"acme", "neither", "fallback"},  // the caller's default
      {"default", "neither", "fallback"},
      {"acme", "emptied", ""},        // an empty own value still wins
      {"Default", "both", "shared"},  // another company, not `default`
      {"default", "both", "shared"},
  };
  for (const Case& c : cases) {
    // For acme/shared_only there is no acme row, so the `default` row answers; for acme/neither
    // both are missing and "fallback" comes back.
    EXPECT_EQ(get_setting(pool(), c.company, c.key, "fallback"), c.expected)
        << c.company << "/" << c.key;
  }
}

TEST_F(SettingsTest, SetKeepsTheDescription) {
  // Inserted by SQL because set() takes no description, and the test needs one in place before the
  // value is overwritten.
  exec(
      "INSERT INTO settings (company_id, key, value, description) VALUES ('default', 'k', 'v1', "
      "'what it is')");
  set("default", "k", "v2");
  set("acme", "new", "x");
  // In SQL, joining text with NULL gives NULL, so the expected "acme|new|x|" also shows that a new
  // setting gets an empty description and not NULL.
  auto rows = pool().fetch_all(
      "SELECT company_id || '|' || key || '|' || value || '|' || description FROM settings "
      "ORDER BY company_id, key",
      [](Row& row) { return row.text_at(0); });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::string>{"acme|new|x|", "default|k|v2|what it is"}));
}

TEST_F(SettingsTest, ReadFailureGivesTheCallersDefault) {
  exec("DROP TABLE settings");
  EXPECT_EQ(get_setting(pool(), "acme", "k", "fallback"), "fallback");
}

TEST_F(SettingsTest, CompanyAssetsReplaceAndRemove) {
  // The zero bytes and the 0xff show that data is kept as raw bytes: a value cut at the first zero
  // would not compare equal.
  const Bytes png = {0x89, 'P', 'N', 'G', 0x00, 0xff};
  const Bytes jpeg = {0xff, 0xd8, 0x00};
  ASSERT_TRUE(put_company_asset(pool(), "acme", "logo", "image/png", png));
  ASSERT_TRUE(put_company_asset(pool(), "acme", "logo", "image/jpeg", jpeg));
  ASSERT_TRUE(put_company_asset(pool(), "acme", "terms", "application/pdf", Bytes{}));

  auto logo = get_company_asset(pool(), "acme", "logo");
  ASSERT_TRUE(logo);
  EXPECT_EQ(*logo, (CompanyAsset{"image/jpeg", jpeg}));
  auto terms = get_company_asset(pool(), "acme", "terms");
  // The outer check is for the query and the inner one for the row: an asset with no bytes is
  // still present.
  ASSERT_TRUE(terms && *terms);
  EXPECT_TRUE((*terms)->data.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM company_assets WHERE name = 'logo'"), 1);

  auto other = get_company_asset(pool(), "default", "logo");  // no fallback
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());

  ASSERT_TRUE(delete_company_asset(pool(), "acme", "logo"));
  // The second delete finds nothing to remove and still succeeds.
  ASSERT_TRUE(delete_company_asset(pool(), "acme", "logo"));
  auto gone = get_company_asset(pool(), "acme", "logo");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

}  // namespace
}  // namespace brevano::storage
