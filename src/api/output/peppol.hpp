// POST /api/v1/invoices/:id/peppol: sends a finalised invoice to the
// company's Peppol access point (documents/peppol.hpp) and answers
// {"message_id","recipient","status":"sent"}, or
// {"message_id","status":"already_sent"} when it was sent before.
//
// The handler holds the document's lock around the whole send, so two
// requests for one invoice reach the access point once: the second finds
// the first one's marker. It waits on the access point, so the route runs
// on Peppol's part of the peer lane; the path counts as a heavy request.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router peppol_router(StateHandle state);

}  // namespace brevano::api
