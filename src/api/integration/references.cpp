/*
 * Ties an outside system's reference to one record in two halves: a locked look-up first, and a
 * mapping stored once the record exists. The lock and the stored row use the same key of company,
 * entity type and reference text, so callers must pass the identical text to both halves.
 */
#include "api/integration/references.hpp"

#include <chrono>
#include <utility>

#include "core/text.hpp"
#include "storage/external_refs.hpp"

namespace brevano::api {

core::KeyedLocks::Guard hold_reference(const AppState& state, std::string_view company_id,
                                       std::string_view entity_type,
                                       std::string_view external_ref) {
  return state.external_ref_locks->lock({company_id, entity_type, external_ref});
}

core::Result<ReferenceLookup> lock_reference(const AppState& state, std::string_view company_id,
                                             std::string_view entity_type,
                                             std::string_view external_ref) {
  // The lock must come before the look-up: the other way round, a simultaneous request could map
  // the reference in between, and this one would go on as if it were still unmapped.
  auto guard = hold_reference(state, company_id, entity_type, external_ref);
  auto found = storage::find_external_ref(*state.pool, company_id, entity_type, external_ref);
  if (!found) return core::fail(found.error());
  return ReferenceLookup{std::move(guard), std::move(*found)};
}

core::Result<void> map_reference(const AppState& state, std::string_view company_id,
                                 std::string_view entity_type, std::string_view external_ref,
                                 std::string_view entity_id) {
  return storage::put_external_ref(*state.pool, company_id, entity_type, external_ref, entity_id,
                                   std::chrono::system_clock::now());
}

core::Result<std::string> required_trimmed(std::string_view sent, std::string_view error_key) {
  const auto trimmed = core::trim_ws(sent);
  if (trimmed.empty()) return core::fail(core::DomainError::validation(std::string(error_key)));
  return std::string(trimmed);
}

}  // namespace brevano::api
