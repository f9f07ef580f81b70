// The endpoint group /api/v1/charges: a company's mandatory charges (a
// recycling fee, a deposit, shipping), listed, created, replaced and
// deleted. The server only keeps them; catalogue items link them by id. Any
// signed-in user may use these endpoints.
#pragma once

#include <string_view>
#include <vector>

#include "api/app_state.hpp"
#include "catalog/charge.hpp"
#include "core/result.hpp"
#include "http/router.hpp"

namespace brevano::api {

// GET, POST /api/v1/charges; PUT, DELETE /api/v1/charges/:id.
http::Router charges_router(StateHandle state);

// The company's charges as listed, by name.
core::Result<std::vector<catalog::Charge>> collect_charges(const AppState& state,
                                                           std::string_view company_id);

}  // namespace brevano::api
