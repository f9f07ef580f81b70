#include "dunning/dunning_service.hpp"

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
  if (!own || *own) return own;
  return repository.get_text(company_id, level_ordinal, "*");
}

}  // namespace brevano::dunning
