/*
 * Passes a company's reminder levels and texts to and from the repository, adding a few rules on
 * the way. Listing and deleting go straight through. Saving runs its checks first and reaches the
 * repository only when they pass, so a refused save leaves the store untouched. Looking up a text
 * may take two reads, the second for the row that holds for every segment.
 */
#include "dunning/dunning_service.hpp"

#include <utility>

#include "core/text.hpp"

namespace brevano::dunning {

core::Result<std::vector<DunningLevel>> list_dunning_levels(DunningRepository& repository,
                                                            std::string_view company_id) {
  return repository.list_levels(company_id);
}

core::Result<std::optional<DunningText>> find_dunning_text(DunningRepository& repository,
                                                           std::string_view company_id,
                                                           std::int64_t level_ordinal,
                                                           std::string_view segment) {
  auto own = repository.get_text(company_id, level_ordinal, segment);
  // A failed read and a found row both end here. Only a successful read without a row goes on to
  // "*", so a store error is not taken for a missing text.
  if (!own || *own) return own;
  return repository.get_text(company_id, level_ordinal, "*");
}

using core::DomainError;

core::Result<std::string> save_dunning_level(DunningRepository& repository, DunningLevel level) {
  const core::Decimal zero;
  if (core::is_blank(level.name))
    return core::fail(DomainError::validation("error.dunning.name_required"));
  if (level.ordinal < 1)
    return core::fail(DomainError::validation("error.dunning.invalid_ordinal"));
  if (level.days_after_due < 0) {
    return core::fail(DomainError::validation("error.dunning.invalid_days"));
  }
  // The amount counts only in Fixed mode, and the rate below only with interest on, so a negative
  // value left in an unused field does not block the save.
  if (level.cost_mode == CostMode::Fixed && level.fixed_amount < zero) {
    return core::fail(DomainError::validation("error.dunning.invalid_amount"));
  }
  if (level.include_interest && level.interest_rate < zero) {
    return core::fail(DomainError::validation("error.dunning.invalid_rate"));
  }
  // Drawn after the checks, so that refused input uses up no number.
  if (core::is_blank(level.id)) {
    auto id = repository.next_level_id(level.company_id);
    if (!id) return core::fail(id.error());
    level.id = std::move(*id);
  }
  return repository.upsert_level(level);
}

core::Result<void> delete_dunning_level(DunningRepository& repository, std::string_view company_id,
                                        std::string_view id) {
  return repository.delete_level(company_id, id);
}

core::Result<std::vector<DunningText>> list_dunning_texts(DunningRepository& repository,
                                                          std::string_view company_id) {
  return repository.list_texts(company_id);
}

core::Result<void> save_dunning_text(DunningRepository& repository, const DunningText& text) {
  // A text for every segment is saved under "*", not under a blank. Blank subjects and bodies
  // pass.
  if (core::is_blank(text.segment)) {
    return core::fail(DomainError::validation("error.dunning.segment_required"));
  }
  return repository.upsert_text(text);
}

core::Result<void> delete_dunning_text(DunningRepository& repository, std::string_view company_id,
                                       std::int64_t level_ordinal, std::string_view segment) {
  return repository.delete_text(company_id, level_ordinal, segment);
}

}  // namespace brevano::dunning
