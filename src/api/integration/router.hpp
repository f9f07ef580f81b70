// The integration API: the routes under /api/v1/integration/ that outside
// systems call with an API key instead of a session, all behind the key
// check (api_key.hpp), which runs before anything else of the request and
// gives each handler the key's company.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router integration_router(StateHandle state);

}  // namespace brevano::api
