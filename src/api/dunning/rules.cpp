/*
 * Guards writes of reminder levels and texts and picks the next due level. The save functions
 * check the values first and touch the repository only when all checks pass, so a refused save
 * changes nothing. Deleting and listing go straight to the repository and hand back its result.
 * The level choice is a pure function over a list the caller has loaded.
 */
#include "api/dunning/rules.hpp"

#include <utility>

#include "core/text.hpp"

namespace brevano::api {

using core::DomainError;

core::Result<std::string> save_dunning_level(dunning::DunningRepository& repository,
                                             dunning::DunningLevel level) {
  const core::Decimal zero;
  if (core::is_blank(level.name))
    return core::fail(DomainError::validation("error.dunning.name_required"));
  if (level.ordinal < 1)
    return core::fail(DomainError::validation("error.dunning.invalid_ordinal"));
  if (level.days_after_due < 0) {
    return core::fail(DomainError::validation("error.dunning.invalid_days"));
  }
  // The amount counts only in Fixed mode: -5 is refused there, but is not looked at under another
  // cost mode. The interest rate below follows the same pattern with its own switch.
  if (level.cost_mode == dunning::CostMode::Fixed && level.fixed_amount < zero) {
    return core::fail(DomainError::validation("error.dunning.invalid_amount"));
  }
  if (level.include_interest && level.interest_rate < zero) {
    return core::fail(DomainError::validation("error.dunning.invalid_rate"));
  }
  // Drawn after the checks, so a refused level takes no id. The level is passed by value, which
  // lets the new id be filled in without changing the caller's copy.
  if (core::is_blank(level.id)) {
    auto id = repository.next_level_id(level.company_id);
    if (!id) return core::fail(id.error());
    level.id = std::move(*id);
  }
  return repository.upsert_level(level);
}

core::Result<void> delete_dunning_level(dunning::DunningRepository& repository,
                                        std::string_view company_id, std::string_view id) {
  return repository.delete_level(company_id, id);
}

core::Result<std::vector<dunning::DunningText>> list_dunning_texts(
    dunning::DunningRepository& repository, std::string_view company_id) {
  return repository.list_texts(company_id);
}

core::Result<void> save_dunning_text(dunning::DunningRepository& repository,
                                     const dunning::DunningText& text) {
  if (core::is_blank(text.segment)) {
    return core::fail(DomainError::validation("error.dunning.segment_required"));
  }
  return repository.upsert_text(text);
}

// A text is addressed by level ordinal and segment, not by the id of a level.
core::Result<void> delete_dunning_text(dunning::DunningRepository& repository,
                                       std::string_view company_id, std::int64_t level_ordinal,
                                       std::string_view segment) {
  return repository.delete_text(company_id, level_ordinal, segment);
}

// With level 1 at 14 days and level 2 at 30, an invoice 40 days overdue gets level 1 first,
// although both qualify; once 1 is sent it gets 2. At 20 days with 1 sent, there is none.
std::optional<dunning::DunningLevel> next_due_level(
    const std::vector<dunning::DunningLevel>& levels, std::int64_t last_ordinal_sent,
    std::int64_t days_overdue) {
  // Points into the caller's list during the search; the result is a copy.
  const dunning::DunningLevel* chosen = nullptr;
  for (const auto& level : levels) {
    if (!level.active || level.ordinal <= last_ordinal_sent) continue;
    if (days_overdue < level.days_after_due) continue;
    // Strictly smaller: among equal ordinals the first in list order stays.
    if (chosen == nullptr || level.ordinal < chosen->ordinal) chosen = &level;
  }
  if (chosen == nullptr) return std::nullopt;
  return *chosen;
}

}  // namespace brevano::api
