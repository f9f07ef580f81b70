// The two endpoints that help set up the coupling with the Kastrel
// bookkeeping service before anything is booked; neither writes anything.
//
// GET /api/v1/ledger/detect looks for the manifest named "kastrel" in the
// discovery folder and answers {"base_url","found":true,"version"} from it,
// or {"found":false}; it never fails. The folder is read with plain file
// calls, which the I/O threads can afford.
//
// GET /api/v1/ledger/test?company_id= asks the company's service for its
// health path and answers {"ok":true} on a 2xx status; a blank URL and
// every failure alike are 400 "error.ledger.unreachable". It waits on the
// service, so it runs on the ledger's part of the peer lane.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router ledger_router(StateHandle state);

}  // namespace brevano::api
