// The two reminder-service reads: a company's levels, and the stored text for
// a level and segment with its fallback to the level's "*" text. Store
// failures come back unchanged. Stateless; as thread-safe as the repository.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "dunning/dunning_level.hpp"
#include "dunning/dunning_repository.hpp"
#include "dunning/dunning_text.hpp"

namespace brevano::dunning {

// Ordered by ordinal, inactive levels included.
core::Result<std::vector<DunningLevel>> list_dunning_levels(DunningRepository& repository,
                                                            std::string_view company_id);

// The segment's own row when one exists (even with a blank subject and body:
// then the built-in text is used, not the "*" row); otherwise the level's "*"
// row, if any.
core::Result<std::optional<DunningText>> find_dunning_text(DunningRepository& repository,
                                                           std::string_view company_id,
                                                           std::int64_t level_ordinal,
                                                           std::string_view segment);

}  // namespace brevano::dunning
