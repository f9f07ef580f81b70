// The external-reference map (`external_refs`): an outside system's own id
// (an order number, a product reference, a payment id) tied to the entity made
// for it, per company and entity type, so that importing the same thing twice
// finds the entity made the first time. The first mapping written stands.
// Safe on any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

// Writes the mapping unless one exists for that company, type and outside id;
// an existing mapping keeps its entity and time, which is no failure.
core::Result<void> put_external_ref(Pool& pool, std::string_view company_id,
                                    std::string_view entity_type, std::string_view external_ref,
                                    std::string_view entity_id,
                                    std::chrono::system_clock::time_point created_at);
// The same inside the caller's transaction.
core::Result<void> put_external_ref(Transaction& transaction, std::string_view company_id,
                                    std::string_view entity_type, std::string_view external_ref,
                                    std::string_view entity_id,
                                    std::chrono::system_clock::time_point created_at);

// The entity mapped to the outside id (exact, case-sensitive match).
core::Result<std::optional<std::string>> find_external_ref(Pool& pool, std::string_view company_id,
                                                           std::string_view entity_type,
                                                           std::string_view external_ref);

// An outside id of the entity (the first found when it has several).
core::Result<std::optional<std::string>> external_ref_for_entity(Pool& pool,
                                                                 std::string_view company_id,
                                                                 std::string_view entity_type,
                                                                 std::string_view entity_id);

}  // namespace brevano::storage
