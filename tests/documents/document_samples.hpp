// Values for the document tests: amounts written as text, and a store that
// takes the customer of company "acme".
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "core/decimal.hpp"
#include "relations/relation.hpp"
#include "storage/relations.hpp"
#include "storage/store_fixture.hpp"

namespace brevano::documents::testing {

// The amount written in `text`; a failure (and zero) when it is none.
inline core::Decimal dec(std::string_view text) {
  auto value = core::Decimal::parse(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(core::Decimal());
}

class DocumentStoreTest : public storage::testing::StoreTest {
 public:
  // Stores `relation` as relation 000001 of company "acme"; public for case
  // tables whose steps receive the fixture.
  void add_relation(relations::Relation relation) {
    relation.company_id = "acme";
    relation.id = "000001";
    storage::SqliteRelationRepository repository(pool());
    ASSERT_TRUE(repository.insert(relation));
  }
};

}  // namespace brevano::documents::testing
