// The reports of a company, computed in memory at every request from its
// documents (with their lines), payments and relations as stored at that
// moment; nothing is written or cached.
//
//   GET /api/v1/reports/open-items  invoices with money outstanding, most overdue first
//   GET /api/v1/reports/revenue     total, per month and per customer
//   GET /api/v1/reports/vat         net and VAT per VAT treatment
//   GET /api/v1/reports/icp         reverse-charge supplies per customer VAT number
//   GET /api/v1/reports/oss         net and VAT per OSS country
//
// Each takes ReportQuery (frame.hpp). Credit notes count negatively; a
// counted document whose totals cannot be computed fails the whole request
// with its Validation key. Over a large company a report runs long in CPU
// and holds every document in memory, so the routes run on the server's
// memory-heavy pool and never hold an I/O thread.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router reports_router(StateHandle state);

}  // namespace brevano::api
