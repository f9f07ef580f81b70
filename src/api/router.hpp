// api_router: the whole HTTP API in one router. It merges the endpoint
// groups, wraps every route in the session check and then the heavy-request
// limit (the session check runs first), and binds the shared state into
// every handler. Start-up calls it once and adds the static-file fallback
// for paths that no route takes; those pass neither layer.
//
// Later endpoint groups join by being merged here; a path that no group
// serves yet is simply absent.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router api_router(StateHandle state);

}  // namespace brevano::api
