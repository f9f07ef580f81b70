// The integrations API under /api/v1/integrations: the connector catalogue,
// the company's integrations (list, detail, create, update, delete), the
// connection test, a sync run now and the run log. Every route is for
// administrators; the company is the query's `company_id` (the body's for
// create and update), trimmed, "default" when blank. The test and the sync
// wait on the outside service and run on the connectors' part of the peer
// lane.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router connectors_router(StateHandle state);

}  // namespace brevano::api
