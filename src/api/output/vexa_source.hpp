// GET /api/v1/invoices/:id/vexa: a stored document of any kind and status
// handed out as a filled vexa document instead of a PDF. The document's
// template and data go to the vexa engine's "fill" operation, and its answer
// is passed on byte for byte as the download "factuur-<number>.vexa"
// ("factuur-concept.vexa" for a draft, the same prefix for every kind).
//
// Any signed-in user may call it. Nothing is written; the engine client logs
// its own failures. The route waits on the engine, so it runs on vexa's part
// of the peer lane.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router vexa_source_router(StateHandle state);

}  // namespace brevano::api
