// The relation service: validation before every create and update, the
// choice between a caller's id and a newly drawn one, and the AlreadyExists
// and NotFound answers; everything else goes to the RelationRepository
// unchanged. Stateless; as thread-safe as the repository.
//
// The existence check, the id draw and the insert are separate store calls:
// a duplicate created in between is refused by the table's key (Storage).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "relations/relation.hpp"
#include "relations/relation_repository.hpp"

namespace brevano::relations {

// The name must not be blank: Validation "error.relation.name_required".
core::Result<void> validate_relation(const Relation& relation);

// None (no error) when the company has no relation with that id.
core::Result<std::optional<Relation>> load_relation(RelationRepository& repository,
                                                    std::string_view company_id,
                                                    std::string_view id);

// All relations ordered by name when `search` is absent or blank.
core::Result<std::vector<Relation>> list_relations(RelationRepository& repository,
                                                   std::string_view company_id,
                                                   std::optional<std::string_view> search);

// Stores the relation under its own id (untrimmed; AlreadyExists when taken)
// or, when that is blank, under a newly drawn one. Returns the id.
core::Result<std::string> create_relation(RelationRepository& repository, const Relation& relation);

// NotFound when the company has no relation with that id.
core::Result<void> update_relation(RelationRepository& repository, const Relation& relation);

// No existence check: deleting a missing id succeeds.
core::Result<void> delete_relation(RelationRepository& repository, std::string_view company_id,
                                   std::string_view id);

}  // namespace brevano::relations
