// The dashboard: four read-only figures of one company, computed in memory
// at every request from its documents, payments, relations and
// integrations as stored at that moment.
//
//   GET /api/v1/dashboard/summary        open and overdue amounts, revenue of
//                                        the year and month, drafts, the
//                                        longest overdue and latest invoices,
//                                        the year's VAT, the integrations
//   GET /api/v1/dashboard/revenue        gross per week, month, quarter or year
//   GET /api/v1/dashboard/top-customers  relations by gross in this period
//   GET /api/v1/dashboard/liquidity      open amounts by when they fall due
//
// "Today" is the application state's date of the local time zone, read once
// per request. Credit notes count negatively in the revenues and the VAT.
// The figures run long in CPU and hold every document in memory over a large
// company, so their routes run on the server's memory-heavy pool.
#pragma once

#include <vector>

#include "api/app_state.hpp"
#include "http/router.hpp"
#include "json/writer.hpp"
#include "storage/integrations.hpp"

namespace brevano::api {

http::Router dashboard_router(StateHandle state);

// The dashboard's entry of each integration, in the given order:
// {"last_status","last_sync_at","name","provider"}, the first two null when
// the integration never synced.
void integration_status_rows_json(json::Writer& out,
                                  const std::vector<storage::Integration>& integrations);

}  // namespace brevano::api
