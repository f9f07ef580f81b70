// The dunning repository over SQLite: reminder levels (`dunning_levels`),
// reminder texts per level and segment (`dunning_texts`) and the log of sent
// reminders (`dunning_log`). Every operation is one statement on a pooled
// connection (the level id draws the counter instead). Safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "dunning/dunning_repository.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

class SqliteDunningRepository : public dunning::DunningRepository {
 public:
  explicit SqliteDunningRepository(Pool& pool) : pool_(pool) {}

  core::Result<std::vector<dunning::DunningLevel>> list_levels(
      std::string_view company_id) override;
  core::Result<std::string> upsert_level(const dunning::DunningLevel& level) override;
  core::Result<void> delete_level(std::string_view company_id, std::string_view level_id) override;
  core::Result<std::string> next_level_id(std::string_view company_id) override;
  // A blank id becomes a new 32-digit hexadecimal UUID; any other id is kept
  // exactly as given.
  core::Result<std::string> insert_log(const dunning::DunningLogEntry& entry) override;
  core::Result<std::optional<std::int64_t>> last_level_sent(std::string_view company_id,
                                                            std::string_view invoice_id) override;
  core::Result<std::vector<dunning::DunningText>> list_texts(std::string_view company_id) override;
  core::Result<std::optional<dunning::DunningText>> get_text(std::string_view company_id,
                                                             std::int64_t level_ordinal,
                                                             std::string_view segment) override;
  core::Result<void> upsert_text(const dunning::DunningText& text) override;
  core::Result<void> delete_text(std::string_view company_id, std::int64_t level_ordinal,
                                 std::string_view segment) override;

 private:
  Pool& pool_;
};

// A stored amount: trimmed, then plain or scientific decimal notation; any
// other text, the empty one included, reads as 0.
core::Decimal decimal_from_text(std::string_view text);

// An unknown cost mode text (case counts) reads as none.
dunning::DunningLevel dunning_level_from_row(Row& row);
dunning::DunningText dunning_text_from_row(Row& row);

}  // namespace brevano::storage
