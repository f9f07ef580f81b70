#include "relations/relation_service.hpp"

#include "core/text.hpp"

namespace brevano::relations {

namespace {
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
  if (auto valid = validate_relation(relation); !valid) return core::fail(valid.error());
  Relation copy = relation;
  if (!core::is_blank(copy.id)) {
    auto exists = repository.exists(copy.company_id, copy.id);
    if (!exists) return core::fail(exists.error());
    if (*exists) return core::fail(core::DomainError::already_exists(kEntity, copy.id));
  } else {
    auto id = repository.next_id(copy.company_id);
    if (!id) return core::fail(id.error());
    copy.id = std::move(*id);
  }
  if (auto stored = repository.insert(copy); !stored) return core::fail(stored.error());
  return copy.id;
}

core::Result<void> update_relation(RelationRepository& repository, const Relation& relation) {
  if (auto valid = validate_relation(relation); !valid) return core::fail(valid.error());
  auto exists = repository.exists(relation.company_id, relation.id);
  if (!exists) return core::fail(exists.error());
  if (!*exists) return core::fail(core::DomainError::not_found(kEntity, relation.id));
  return repository.update(relation);
}

core::Result<void> delete_relation(RelationRepository& repository, std::string_view company_id,
                                   std::string_view id) {
  return repository.remove(company_id, id);
}

}  // namespace brevano::relations
