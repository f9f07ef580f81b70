// How a prepared reminder leaves the system, and the automatic reminder run.
//
// send_dunning_email draws the letter and e-mails it to the customer through
// the delivery library; log_dunning writes the row of the reminder log that
// makes the next level due. The send endpoint and run_auto_dunning use both
// the same way. The e-mail goes out before the row is written, and nothing
// serialises two senders of one invoice.
//
// All three wait on outside peers (SMTP server, vexa engine): callers on the
// server run them on the peer lane. Safe on any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/app_state.hpp"
#include "api/dunning/prepare.hpp"
#include "core/result.hpp"

namespace brevano::api {

// Validation "error.delivery.no_email" when the relation or its address is
// missing or blank (no letter is drawn then); the letter's error; or
// Validation "error.delivery.failed" when the delivery did not succeed (its
// reason is neither logged nor passed on).
core::Result<void> send_dunning_email(const AppState& state, std::string_view company_id,
                                      const PreparedDunning& prepared);

// One reminder-log row: a new random id, the level's ordinal, `channel`, the
// local time of this moment with its offset, the open amount and the costs
// plus interest.
core::Result<void> log_dunning(const AppState& state, std::string_view company_id,
                               const PreparedDunning& prepared, std::string_view channel);

// Sends and logs, by e-mail, the reminder that is due for each invoice of
// the company (at most one per invoice), newest invoice first. An invoice
// that cannot be reminded or whose e-mail fails is skipped; a failing invoice
// list or log write ends the run with that error. The number of reminders
// sent and logged.
core::Result<std::uint64_t> run_auto_dunning(const AppState& state, std::string_view company_id);

}  // namespace brevano::api
