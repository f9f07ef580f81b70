// The overdue list: a company's finalised invoices past their due date with
// money open, newest first, each with its days overdue, open amount, last
// reminder level sent and the level that is due next. Only reads.
#pragma once

#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "core/result.hpp"

namespace brevano::api {

// The answer {"items":[...]}. Any store failure, or an invoice whose totals
// do not compute, fails the whole list.
core::Result<std::string> overdue_list_json(const AppState& state, std::string_view company_id);

}  // namespace brevano::api
