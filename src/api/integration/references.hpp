// Outside references of the integration API and the connectors' import: an
// outside system's own id of a sale, order, customer, item or day close,
// mapped to the record made for it (storage/external_refs.hpp), so that a
// second push of the same thing finds the first record instead of making
// another.
//
// Look-up and mapping are two statements with the record's creation in
// between, so simultaneous first pushes would each make a record. The
// reference's lock (AppState::external_ref_locks) closes that gap: take it
// with lock_reference, which looks the reference up under it, and hold it
// at least until map_reference has stored the new mapping (the endpoints
// hold it until the record is finished, so a repeat never sees it
// half-way). Locks of several
// references are taken "document" before "relation", and before any
// document lock. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "core/keyed_locks.hpp"
#include "core/result.hpp"

namespace brevano::api {

// Entity types of the mapping.
inline constexpr std::string_view kDocumentRef = "document";
inline constexpr std::string_view kRelationRef = "relation";
inline constexpr std::string_view kCatalogRef = "catalog";

// The refusal of a blank outside reference.
inline constexpr std::string_view kReferenceRequired = "error.integration.external_ref_required";

// A reference looked up under its lock; the lock is held as long as this
// lives.
struct ReferenceLookup {
  core::KeyedLocks::Guard guard;
  std::optional<std::string> entity_id;  // none: not mapped yet
};

// Takes the reference's lock alone, for a step that must not overlap the
// record made under it (a till line and its day's close).
core::KeyedLocks::Guard hold_reference(const AppState& state, std::string_view company_id,
                                       std::string_view entity_type, std::string_view external_ref);

// Takes the reference's lock, then looks it up (exact text; Storage when
// the look-up fails, the lock then released).
core::Result<ReferenceLookup> lock_reference(const AppState& state, std::string_view company_id,
                                             std::string_view entity_type,
                                             std::string_view external_ref);

// Maps the reference to `entity_id`, stamped now; an existing mapping stays.
core::Result<void> map_reference(const AppState& state, std::string_view company_id,
                                 std::string_view entity_type, std::string_view external_ref,
                                 std::string_view entity_id);

// The id mapped to the reference, or the id of a record `make()` makes for
// it, then mapped; all under the reference's lock. A failed mapping leaves
// the new record without one.
template <class Make>
core::Result<std::string> find_or_make(const AppState& state, std::string_view company_id,
                                       std::string_view entity_type, std::string_view external_ref,
                                       Make make) {
  auto known = lock_reference(state, company_id, entity_type, external_ref);
  if (!known) return core::fail(known.error());
  if (known->entity_id) return std::move(*known->entity_id);
  core::Result<std::string> id = make();
  if (!id) return core::fail(id.error());
  if (auto mapped = map_reference(state, company_id, entity_type, external_ref, *id); !mapped) {
    return core::fail(mapped.error());
  }
  return id;
}

// A caller's reference or register, trimmed; Validation `error_key` when
// nothing is left.
core::Result<std::string> required_trimmed(std::string_view sent, std::string_view error_key);

}  // namespace brevano::api
