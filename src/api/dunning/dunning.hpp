// The dunning routes: a company's reminder levels and texts (list, save,
// delete), the overdue list, and per invoice the reminder preview, the
// reminder letter as PDF and the sending of a reminder. Every route needs a
// signed-in user (no administrator check) and none counts as heavy. The
// sending waits on the SMTP server and runs on the e-mail part of the peer
// lane; the letter runs on the worker pool, or on vexa's part when the
// company renders through vexa; the overdue list grows with the company's
// history and runs on the memory-heavy pool.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router dunning_router(StateHandle state);

}  // namespace brevano::api
