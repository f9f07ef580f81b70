// RelationRepository: where a company's relations are kept. The store
// implements it; the relation service and several endpoints use it.
// Synchronous; failures are DomainError Storage. Implementations must be safe
// to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "relations/relation.hpp"

namespace brevano::relations {

class RelationRepository {
 public:
  virtual ~RelationRepository() = default;

  virtual core::Result<std::optional<Relation>> get(std::string_view company_id,
                                                    std::string_view id) = 0;
  // Relations whose name or tax identification contains `search` (all when
  // absent or blank), ordered by name.
  virtual core::Result<std::vector<Relation>> list(std::string_view company_id,
                                                   std::optional<std::string_view> search) = 0;
  virtual core::Result<void> insert(const Relation& relation) = 0;
  // Rewrites every field but the two keys.
  virtual core::Result<void> update(const Relation& relation) = 0;
  virtual core::Result<void> remove(std::string_view company_id, std::string_view id) = 0;
  virtual core::Result<bool> exists(std::string_view company_id, std::string_view id) = 0;
  // A new id from the company's counter "relation": six digits, zero-padded.
  virtual core::Result<std::string> next_id(std::string_view company_id) = 0;
};

}  // namespace brevano::relations
