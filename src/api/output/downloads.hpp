// The file downloads of a stored document: GET /api/v1/invoices/:id/pdf
// (any kind, shown inline) and GET /api/v1/invoices/:id/ubl (invoices only,
// as an attachment). Both produce the file anew from the stored document
// and the company's current settings on every request; nothing is cached
// and nothing is written.
//
// The file name is "factuur-" and the document's number ("concept" for a
// draft) for every kind. A number that cannot stand in a header value is
// answered 500 "failed to parse header value" rather than sent.
//
// The PDF runs on the worker pool, or on vexa's part of the peer lane when
// the company renders through vexa; the UBL is built from the database alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router downloads_router(StateHandle state);

// The Content-Disposition value of a download: `disposition`,
// "; filename=" and the quoted file name "factuur-<number>.<extension>",
// the number inserted as stored, "concept" without one.
std::string download_disposition(std::string_view disposition,
                                 const std::optional<std::string>& number,
                                 std::string_view extension);

// A file answer carrying `disposition` as its Content-Disposition; 500
// "failed to parse header value" when that cannot stand in a header (a
// number from a company's own prefix setting may hold a line break).
http::Response file_answer(std::string bytes, std::string content_type, std::string disposition);

}  // namespace brevano::api
