// The reminder service: a company's levels and texts, saved and deleted with
// their checks, and the stored text for a level and segment with its
// fallback to the level's "*" text. Store failures come back unchanged.
// Stateless; as thread-safe as the repository it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// Checks, in this order, a non-blank name, an ordinal of at least 1, days
// after due of at least 0, a fixed amount not below 0 when the cost mode is
// fixed, and an interest rate not below 0 when interest is charged. A blank
// id draws the company's next level id; any other id is kept as sent. Returns
// the id the level was stored under.
core::Result<std::string> save_dunning_level(DunningRepository& repository, DunningLevel level);

core::Result<void> delete_dunning_level(DunningRepository& repository, std::string_view company_id,
                                        std::string_view id);

core::Result<std::vector<DunningText>> list_dunning_texts(DunningRepository& repository,
                                                          std::string_view company_id);

// Refuses a blank segment; nothing else is checked.
core::Result<void> save_dunning_text(DunningRepository& repository, const DunningText& text);

core::Result<void> delete_dunning_text(DunningRepository& repository, std::string_view company_id,
                                       std::int64_t level_ordinal, std::string_view segment);

}  // namespace brevano::dunning
