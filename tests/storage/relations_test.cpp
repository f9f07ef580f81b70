/*
 * Exercises SqliteRelationRepository against a real database: storing and changing relations,
 * searching them, deleting them and drawing new ids. Helpers wrap the insert and the list so that
 * a storage failure shows its message. Lookups give a result around an optional, which keeps a
 * failed query apart from a relation that does not exist. Each query is limited to one company,
 * and the same relation id may occur in several.
 */
#include "storage/relations.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using relations::Relation;

Relation relation(std::string company, std::string id, std::string name) {
  Relation r;
  r.company_id = std::move(company);
  r.id = std::move(id);
  r.name = std::move(name);
  return r;
}

class RelationTest : public testing::StoreTest {
 protected:
  // ASSERT_TRUE returns from this helper only; the calling test is marked as failed but runs on.
  void insert(const Relation& r) {
    auto stored = repo().insert(r);
    ASSERT_TRUE(stored) << stored.error().display();
  }
  // A failed query gives an empty list after recording the failure. Names keep the order of the
  // query, so comparisons also check the sorting.
  std::vector<std::string> names(std::optional<std::string_view> search) {
    auto listed = repo().list("acme", search);
    EXPECT_TRUE(listed) << listed.error().display();
    std::vector<std::string> out;
    if (listed) {
      for (const Relation& r : *listed) out.push_back(r.name);
    }
    return out;
  }

  SqliteRelationRepository repo() { return SqliteRelationRepository(pool()); }
};

TEST_F(RelationTest, RoundTripKeepsEveryField) {
  // The values are chosen to show that nothing is tidied on the way: the spaces around the name,
  // the empty iban and the date text 1-2-2024 must all come back unchanged.
  Relation full = relation("acme", "000001", "  Bakkerij de Vries ");
  full.contact = "Jan";
  full.email = "jan@example.org";
  full.telephone = "+31 20 123";
  full.commerce_nr = "12345678";
  full.tax_ident = "NL001234567B01";
  full.lang = core::DocLang::De;
  full.street = "Dorpsstraat 1";
  full.postal_code = "1234 AB";
  full.city = "Ergens";
  full.country = "BE";
  full.iban = "";
  full.sepa_mandate_ref = "MNDT-1";
  full.sepa_mandate_date = "1-2-2024";
  full.default_discount_pct = "2.50";
  full.segment = "particulier";
  const Relation bare = relation("acme", "000002", "Bare");
  insert(full);
  insert(bare);
  for (const Relation& expected : {full, bare}) {
    auto got = repo().get("acme", expected.id);
    // The first test is that the query worked, the second that it found a row; both must hold
    // before the double dereference.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, expected);
  }

  // Starting from the bare relation shows that an update can fill fields that were left unset at
  // the insert.
  Relation changed = bare;
  changed.segment = "overheid";
  changed.sepa_mandate_ref = "M2";
  changed.sepa_mandate_date = "2025-01-01";
  changed.default_discount_pct = "5";
  changed.lang = core::DocLang::Fr;
  ASSERT_TRUE(repo().update(changed));
  auto got = repo().get("acme", "000002");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, changed);

  ASSERT_TRUE(repo().update(relation("acme", "ghost", "x")));  // missing: no failure
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 2);
}

TEST_F(RelationTest, LangIsReadLeniently) {
  insert(relation("acme", "1", "a"));
  // Case and surrounding spaces are ignored, so " en " reads as En. An unsupported code such as
  // "es" and an empty text both fall back to Nl. The values are written with SQL because the field
  // itself can hold only a DocLang.
  const std::vector<std::pair<const char*, core::DocLang>> cases = {
      {"en", core::DocLang::En}, {"EN", core::DocLang::En}, {" en ", core::DocLang::En},
      {"de", core::DocLang::De}, {"es", core::DocLang::Nl}, {"", core::DocLang::Nl},
  };
  for (const auto& [stored, lang] : cases) {
    ASSERT_TRUE(pool().execute("UPDATE relations SET lang = ?1", stored));
    auto got = repo().get("acme", "1");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->lang, lang) << "'" << stored << "'";
  }
}

TEST_F(RelationTest, SearchByNameOrTaxIdent) {
  Relation bakker = relation("acme", "1", "Bakker BV");
  bakker.tax_ident = "NL999";
  insert(bakker);
  insert(relation("acme", "2", "alfa"));
  insert(relation("acme", "3", "Zeeman"));
  Relation taxed = relation("acme", "4", "Garage");
  taxed.tax_ident = "BE0123";
  insert(taxed);
  insert(relation("acme", "5", "100% Fruit"));
  // This one would match "bakker" too, but belongs to another company and must not turn up.
  insert(relation("other", "1", "Bakker Elders"));

  struct Case {
    std::optional<std::string_view> search;
    std::vector<std::string> names;
  };
  // An absent, empty or blank search lists everything in byte order, which puts alfa last.
  // Otherwise the trimmed text may occur anywhere in the name or tax ident, whatever its case. %
  // and _ act as wildcards: "Z_e" finds Zeeman, and "0%" finds both "100% Fruit" and, through
  // BE0123, Garage.
  const Case cases[] = {
      {std::nullopt, {"100% Fruit", "Bakker BV", "Garage", "Zeeman", "alfa"}},
      {"", {"100% Fruit", "Bakker BV", "Garage", "Zeeman", "alfa"}},
      {" \t", {"100% Fruit", "Bakker BV", "Garage", "Zeeman", "alfa"}},
      {"bakker", {"Bakker BV"}},
      {"  bakker  ", {"Bakker BV"}},
      {"be01", {"Garage"}},
      {"nl9", {"Bakker BV"}},
      {"Ze%n", {"Zeeman"}},
      {"Z_e", {"Zeeman"}},
      {"0%", {"100% Fruit", "Garage"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(c.search), c.names) << (c.search ? *c.search : "(absent)");
  }
}

TEST_F(RelationTest, DeleteExistsAndNextId) {
  insert(relation("acme", "000001", "a"));
  auto exists = repo().exists("acme", "000001");
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);
  ASSERT_TRUE(repo().remove("acme", "000001"));
  // The second removal finds no row and still succeeds.
  ASSERT_TRUE(repo().remove("acme", "000001"));
  exists = repo().exists("acme", "000001");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
  auto gone = repo().get("acme", "000001");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());

  // Ids come from a counter for each company, not from the stored rows: the second draw gives
  // 000002 although no relation was inserted in between.
  const std::vector<std::pair<const char*, const char*>> draws = {
      {"acme", "000001"}, {"acme", "000002"}, {"other", "000001"}};
  for (const auto& [company, id] : draws) {
    auto drawn = repo().next_id(company);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(*drawn, id);
  }

  insert(relation("acme", "dup", "a"));
  // The repository reports a duplicate id as a plain Storage error.
  auto duplicate = repo().insert(relation("acme", "dup", "b"));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().kind(), core::DomainError::Kind::Storage);
}

}  // namespace
}  // namespace brevano::storage
