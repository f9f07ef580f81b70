// The recurring routes: a company's templates (list, read one, save, delete)
// and the run that turns the due ones into invoices. Every route needs a
// signed-in user (no administrator check) and none counts as heavy. The run
// goes to the worker pool: it may wait for a scheduler tick that is
// generating the same company's documents.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router recurring_router(StateHandle state);

}  // namespace brevano::api
