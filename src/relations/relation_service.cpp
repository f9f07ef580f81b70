/*
 * Checks a relation before it is written and passes the work on to the repository the caller
 * supplies. Create and update run validate_relation first and then a shared keyed-record helper;
 * loading, listing and deleting go straight to the repository. Errors travel back as results, and
 * nothing is kept between calls.
 */
#include "relations/relation_service.hpp"

#include "core/keyed_records.hpp"
#include "core/text.hpp"

namespace brevano::relations {

namespace {
// Tells the shared keyed-record helpers which kind of record they handle.
constexpr const char* kEntity = "Relation";
}

core::Result<void> validate_relation(const Relation& relation) {
  if (core::is_blank(relation.name)) {
    return core::fail(core::DomainError::validation("error.relation.name_required"));
  }
  return {};
}

core::Result<std::optional<Relation>> load_relation(RelationRepository& repository,
                                                    std::string_view company_id,
                                                    std::string_view id) {
  return repository.get(company_id, id);
}

core::Result<std::vector<Relation>> list_relations(RelationRepository& repository,
                                                   std::string_view company_id,
                                                   std::optional<std::string_view> search) {
  return repository.list(company_id, search);
}

core::Result<std::string> create_relation(RelationRepository& repository,
                                          const Relation& relation) {
  // Validation comes before the helper, so a relation with a blank name reaches no store call and
  // uses up no id.
  if (auto valid = validate_relation(relation); !valid) return core::fail(valid.error());
  return core::create_keyed_record(repository, relation, kEntity);
}

core::Result<void> update_relation(RelationRepository& repository, const Relation& relation) {
  if (auto valid = validate_relation(relation); !valid) return core::fail(valid.error());
  return core::update_keyed_record(repository, relation, kEntity);
}

core::Result<void> delete_relation(RelationRepository& repository, std::string_view company_id,
                                   std::string_view id) {
  // The repository's result is the answer, with no look-up before it.
  return repository.remove(company_id, id);
}

}  // namespace brevano::relations
