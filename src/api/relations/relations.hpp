// The endpoint group /api/v1/relations: list, search, read, create, change
// and delete a company's customers and suppliers. Thin handlers over the
// relation rules (relations/relation_service.hpp); any signed-in user may use
// them, and none writes an audit row.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

// GET, POST /api/v1/relations; GET, PUT, DELETE /api/v1/relations/:id.
http::Router relations_router(StateHandle state);

}  // namespace brevano::api
