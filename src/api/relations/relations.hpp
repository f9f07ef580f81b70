// The endpoint group /api/v1/relations: list, search, read, create, change
// and delete a company's customers and suppliers. Thin handlers over the
// relation rules (relations/relation_service.hpp); any signed-in user may use
// them, and none writes an audit row.
#pragma once

#include <string_view>

#include "api/app_state.hpp"
#include "core/result.hpp"
#include "http/router.hpp"
#include "relations/relation.hpp"

namespace brevano::api {

// GET, POST /api/v1/relations; GET, PUT, DELETE /api/v1/relations/:id.
http::Router relations_router(StateHandle state);

// The company's relation with that id (as given, untrimmed); NotFound
// "Relation" when there is none.
core::Result<relations::Relation> find_relation(const AppState& state, std::string_view company_id,
                                                std::string_view id);

}  // namespace brevano::api
