// The dunning routes: a company's reminder levels and texts (list, save,
// delete), the overdue list, and per invoice the reminder preview, the
// reminder letter as PDF and the sending of a reminder. Every route needs a
// signed-in user (no administrator check) and none counts as heavy; the
// letter and the sending wait on outside peers and run on the blocking pool.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router dunning_router(StateHandle state);

}  // namespace brevano::api
