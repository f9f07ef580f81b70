// DunningRepository: where a company's reminder levels, reminder texts and
// the log of sent reminders are kept. The store implements it; the reminder
// service and endpoints use it. Synchronous; failures are DomainError Storage.
// Implementations must be safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/result.hpp"
#include "dunning/dunning_level.hpp"
#include "dunning/dunning_text.hpp"

namespace brevano::dunning {

// One sent reminder.
struct DunningLogEntry {
  std::string company_id;
  // Blank: insert_log gives the entry a new id.
  std::string id;
  std::string invoice_id;
  std::int64_t level_ordinal = 0;
  // How it went out, as the sender names it ("email").
  std::string channel;
  // Local RFC 3339 time of sending, with its offset.
  std::string sent_at;
  core::Decimal amount_due;
  // Collection costs plus interest.
  core::Decimal costs;
};

class DunningRepository {
 public:
  virtual ~DunningRepository() = default;

  // Every level of the company, inactive ones included, ordered by ordinal.
  virtual core::Result<std::vector<DunningLevel>> list_levels(std::string_view company_id) = 0;
  // Inserts or overwrites the level keyed by its company id and id; returns
  // the id.
  virtual core::Result<std::string> upsert_level(const DunningLevel& level) = 0;
  virtual core::Result<void> delete_level(std::string_view company_id,
                                          std::string_view level_id) = 0;
  // Four digits at least from the company's counter "dunning_level".
  virtual core::Result<std::string> next_level_id(std::string_view company_id) = 0;
  // Returns the id the entry was stored under.
  virtual core::Result<std::string> insert_log(const DunningLogEntry& entry) = 0;
  // The highest ordinal sent for the document; none when none above 0.
  virtual core::Result<std::optional<std::int64_t>> last_level_sent(
      std::string_view company_id, std::string_view invoice_id) = 0;
  // Ordered by level ordinal, then segment.
  virtual core::Result<std::vector<DunningText>> list_texts(std::string_view company_id) = 0;
  virtual core::Result<std::optional<DunningText>> get_text(std::string_view company_id,
                                                            std::int64_t level_ordinal,
                                                            std::string_view segment) = 0;
  virtual core::Result<void> upsert_text(const DunningText& text) = 0;
  virtual core::Result<void> delete_text(std::string_view company_id, std::int64_t level_ordinal,
                                         std::string_view segment) = 0;
};

}  // namespace brevano::dunning
