// The reminder-rule operations behind the dunning endpoints: saving and
// deleting a company's reminder levels and texts with their checks, and the
// choice of the level that is due next for a document.
//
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

namespace brevano::api {

// Checks, in this order, a non-blank name, an ordinal of at least 1, days
// after due of at least 0, a fixed amount not below 0 when the cost mode is
// fixed, and an interest rate not below 0 when interest is charged. A blank
// id draws the company's next level id; any other id is kept as sent. Returns
// the id the level was stored under.
core::Result<std::string> save_dunning_level(dunning::DunningRepository& repository,
                                             dunning::DunningLevel level);

core::Result<void> delete_dunning_level(dunning::DunningRepository& repository,
                                        std::string_view company_id, std::string_view id);

core::Result<std::vector<dunning::DunningText>> list_dunning_texts(
    dunning::DunningRepository& repository, std::string_view company_id);

// Refuses a blank segment; nothing else is checked.
core::Result<void> save_dunning_text(dunning::DunningRepository& repository,
                                     const dunning::DunningText& text);

core::Result<void> delete_dunning_text(dunning::DunningRepository& repository,
                                       std::string_view company_id, std::int64_t level_ordinal,
                                       std::string_view segment);

// Of the active levels above the last ordinal sent (0: none sent) whose day
// count the document has reached, the one with the smallest ordinal; the
// first in list order among equal ordinals. None when no level qualifies.
std::optional<dunning::DunningLevel> next_due_level(
    const std::vector<dunning::DunningLevel>& levels, std::int64_t last_ordinal_sent,
    std::int64_t days_overdue);

}  // namespace brevano::api
