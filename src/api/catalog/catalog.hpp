// The endpoint group /api/v1/catalog: a company's products and services
// with their price tiers, bundle components and charge links, kept through
// the catalogue rules (catalog/catalog_service.hpp). Any signed-in user may
// use them; none writes an audit row. An item whose id ends in ".csv"
// counts against the heavy-request limit, as every such path does.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

// GET, POST /api/v1/catalog; GET, PUT, DELETE /api/v1/catalog/:id.
http::Router catalog_router(StateHandle state);

}  // namespace brevano::api
