/*
 * Runs the relation functions for creating, updating, loading, listing and deleting against a
 * store held in memory. The fake repository keeps rows by company and id, hands out numbered ids
 * and counts calls, so a test can look at the stored rows and also prove that the store was never
 * touched. The tests fix the order of the rules: the name is checked first, then the store is
 * asked whether the id exists. Errors from the store must reach the caller as they are.
 */
#include "relations/relation_service.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <utility>

#include "support/fake_keyed_repository.hpp"

namespace brevano::relations {
namespace {

using core::DomainError;

// Relations in memory keyed by (company, id); ids drawn from a per-company
// counter like the store's, six digits.
class FakeRelationRepository
    : public brevano::testing::FakeKeyedRepository<RelationRepository, Relation> {
 public:
  // The last number handed out per company; a company without an entry starts from zero.
  std::map<std::string, int> counters;

  core::Result<std::vector<Relation>> list(std::string_view company_id,
                                           std::optional<std::string_view> search) override {
    // Counted so that a test can assert that no store access took place.
    ++calls;
    std::vector<Relation> found;
    for (const auto& [key, relation] : rows) {
      if (key.first != company_id) continue;
      // An absent or empty search lets every row of the company through. Otherwise the name must
      // contain the text exactly, case included.
      if (search && !search->empty() && relation.name.find(*search) == std::string::npos) continue;
      found.push_back(relation);
    }
    return found;
  }
  core::Result<std::string> next_id(std::string_view company_id) override {
    ++calls;
    // The counter goes up before it is formatted, so the first id is 000001. Rows are not
    // consulted, so an id that was stored by hand is not skipped.
    return fmt::format("{:06}", ++counters[std::string(company_id)]);
  }
};

class RelationService : public ::testing::Test {
 protected:
  // Puts every relation in company "default", which is the first half of the key the tests look up
  // in rows.
  static Relation relation(std::string id, std::string name = "Jansen B.V.") {
    Relation r;
    r.company_id = "default";
    r.id = std::move(id);
    r.name = std::move(name);
    return r;
  }

  // googletest builds a new fixture for each test, so rows, counters and calls start out fresh.
  FakeRelationRepository repo;
};

TEST_F(RelationService, Defaults) {
  const Relation r;
  EXPECT_EQ(r.country, "NL");
  EXPECT_EQ(r.segment, "zakelijk");
  EXPECT_EQ(r.lang, core::DocLang::Nl);
  EXPECT_EQ(default_country(), "NL");
  EXPECT_EQ(default_segment(), "zakelijk");
}

TEST_F(RelationService, BlankNamesAreRefusedBeforeAnyStoreAccess) {
  // The last name is the ideographic space U+3000, so blank covers more than ASCII white space.
  for (const char* name : {"", "   ", "\t \t", "\u3000"}) {
    auto created = create_relation(repo, relation("", name));
    ASSERT_FALSE(created) << name;
    EXPECT_EQ(created.error(), DomainError::validation("error.relation.name_required"));
    // Also for an id that does not exist: the name rule comes first.
    auto updated = update_relation(repo, relation("999999", name));
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), DomainError::validation("error.relation.name_required"));
  }
  // Covers the creates and updates of the whole loop. A refused create must not use up a number
  // either, which the empty counters confirm.
  EXPECT_EQ(repo.calls, 0);
  EXPECT_TRUE(repo.counters.empty());
}

TEST_F(RelationService, CreateDrawsAnIdForBlankIdsAndKeepsGivenOnesAsWritten) {
  auto first = create_relation(repo, relation(""));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "000001");
  // An id of spaces counts as blank and draws the next number, whereas " K1" below is kept with
  // its space.
  auto second = create_relation(repo, relation("   "));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "000002");
  EXPECT_TRUE(repo.rows.contains({"default", "000002"}));

  const Relation spaced = relation(" K1", "  Piet  ");
  const Relation before = spaced;
  auto given = create_relation(repo, spaced);
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, " K1");
  // The caller's relation stays as it was, and the name is stored with its spaces even though
  // blankness is judged without them.
  EXPECT_EQ(spaced, before);
  EXPECT_EQ((repo.rows.at({"default", " K1"}).name), "  Piet  ");

  auto again = create_relation(repo, relation(" K1"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), DomainError::already_exists("Relation", " K1"));
  EXPECT_EQ(again.error().display(), "Already exists: Relation with id ' K1'");
  // Without the leading space this is another key, so it does not clash with " K1".
  auto unspaced = create_relation(repo, relation("K1"));
  ASSERT_TRUE(unspaced);
  EXPECT_EQ(*unspaced, "K1");
}

TEST_F(RelationService, UpdateNeedsAnExistingRelation) {
  // The name is filled in, so the refusal comes from the missing id.
  auto missing = update_relation(repo, relation("000042"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), DomainError::not_found("Relation", "000042"));
  EXPECT_EQ(missing.error().display(), "Not found: Relation with id '000042'");

  ASSERT_TRUE(create_relation(repo, relation("000042")));
  Relation changed = relation("000042", "Nieuwe naam");
  changed.lang = core::DocLang::De;
  ASSERT_TRUE(update_relation(repo, changed));
  // Compares the whole relation, so the new language must have been stored as well as the name.
  EXPECT_EQ((repo.rows.at({"default", "000042"})), changed);
}

TEST_F(RelationService, LoadListAndDeletePassThrough) {
  ASSERT_TRUE(create_relation(repo, relation("", "Alpha")));
  ASSERT_TRUE(create_relation(repo, relation("", "Beta")));

  auto none = load_relation(repo, "default", "nope");
  // Not finding a relation is a success holding an empty optional; the outer result fails only on
  // an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto found = load_relation(repo, "default", "000001");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "Alpha");

  auto all = list_relations(repo, "default", std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);

  // Deleting an id that is not there succeeds too, so a repeated delete does no harm.
  EXPECT_TRUE(delete_relation(repo, "default", "does-not-exist"));
  EXPECT_TRUE(delete_relation(repo, "default", "000001"));
  EXPECT_FALSE(repo.rows.contains({"default", "000001"}));
}

TEST_F(RelationService, StoreFailuresComeBackUnchanged) {
  // Only the existence check fails. Both calls use a given id and a valid name, so they get past
  // the name rule and reach that check.
  class Failing : public FakeRelationRepository {
    core::Result<bool> exists(std::string_view, std::string_view) override {
      return core::fail(DomainError::storage("database is locked"));
    }
  } failing;
  auto created = create_relation(failing, relation("X"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), DomainError::storage("database is locked"));
  auto updated = update_relation(failing, relation("X"));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), DomainError::storage("database is locked"));
}

}  // namespace
}  // namespace brevano::relations
