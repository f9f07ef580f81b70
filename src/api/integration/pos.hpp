// The point of sale: tills report every line they ring up
// (POST /api/v1/integration/pos/transactions), read the open batch of a
// register and business day (GET /api/v1/integration/pos/batch), and close
// the day (POST /api/v1/integration/pos/close), which turns the open lines
// into one finalised and paid invoice for the register's own relation
// "Kassa <register>".
//
// A line is taken once per register, by its reference, whatever day it
// names: a resend answers "accepted" false, whatever else it holds. A new
// line for a day already closed is refused ("error.pos.day_closed") rather
// than stored where no close would count it. A new line is refused, with
// the key its day's close would answer, when the close could not read its
// quantity or price, or when the day's open lines with it would break the
// money bound (core/money_bound.hpp) with prices read either way the close
// may read them (VAT included or added); so a line taken now never keeps
// its day from closing. Lines stored before these checks stay as they are:
// a day they keep from closing still fails its close, and one stored for a
// day after its close stays open for good. A business day is the text the
// till sends (not read as a date) or, when it sends none or a blank one,
// today's local date. A batch is closed exactly when its closing reference
// "pos-close-<register>-<day>" is mapped to the closing invoice; a closed
// batch answers that invoice ever after.
//
// The close holds the closing reference's lock from its look-up to its end
// (and the register reference's lock while it finds or makes the register
// relation), so simultaneous closes of one register and day make one
// invoice and answer it alike, and simultaneous first closes of a register
// make one relation. A new line is looked up, weighed and stored under the
// same closing-reference lock. The close marks exactly the lines it read: a
// line stored during the close stays open instead of being marked with an
// invoice that does not hold it. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "api/integration/bodies.hpp"
#include "api/integration/sale_status.hpp"
#include "core/result.hpp"
#include "http/router.hpp"

namespace brevano::api {

// The business day of a request: the sent text as it is when it is not
// blank, else today's local date "%Y-%m-%d".
std::string business_day_of(const std::optional<std::string>& sent);

// "pos-close-<register>-<day>".
std::string closing_reference(std::string_view register_id, std::string_view business_day);

// Closes the register's day (register trimmed; blank: Validation
// "error.pos.register_required"): the status of the closing invoice, made
// now unless the day was closed before. Validation "error.pos.nothing_to_close"
// when there is neither a closing invoice nor an open line; the document's
// validation keys for lines whose amounts do not read; Storage.
core::Result<SaleStatus> close_pos_day(const AppState& state, std::string_view company_id,
                                       const PosCloseBody& body);

// The three routes, each with an IntegrationCtx.
http::Router pos_router(StateHandle state);

}  // namespace brevano::api
