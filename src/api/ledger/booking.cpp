/*
 * Turns the outcome of connect::book_in_ledger into JSON, for one document or for a list. The
 * single route returns a booking error as its answer. The list route hands the same call to
 * write_bulk_results as a callback, so a failure becomes a row and the answer still carries the
 * counts.
 */
#include "api/ledger/booking.hpp"

#include <string>
#include <utility>

#include "api/bulk.hpp"
#include "api/common.hpp"
#include "api/invoices/bodies.hpp"
#include "api/peers.hpp"
#include "connect/ledger_booking.hpp"
#include "json/writer.hpp"

namespace brevano::api {

namespace {

using core::DomainError;

// Passed to write_bulk_results for the failed rows: a Validation's text goes out as the key, while
// the text of any other kind is withheld from the client.
std::string entry_error_key(const DomainError& error) {
  return error.kind() == DomainError::Kind::Validation ? error.text() : "error.internal";
}

core::Result<http::Response> book_one(const AppState& state, const Input<CompanyQuery>& in) {
  auto booked =
      connect::book_in_ledger(*state.pool, *state.secret_key, company_of(in), path_id(in));
  if (!booked) return core::fail(booked.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("already_booked");
  w.boolean(booked->already_booked);
  w.key("booking_ref");
  w.string(booked->booking_ref);
  w.key("document_number");
  w.string(booked->document_number);
  w.key("status");
  w.string("booked");
  w.end_object();
  // The writer appends to out, so the object has to be closed before out is moved away.
  return http::Response::json(std::move(out));
}

core::Result<http::Response> book_list(const AppState& state,
                                       const Input<NoQuery, BulkBookBody>& in) {
  const auto company = company_or_default(in.body.company_id);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // Has to run before the counts are written, because the number of booked documents is its return
  // value.
  const auto booked = write_bulk_results(
      w, in.body.ids, "booked",
      [&](const std::string& id) {
        return connect::book_in_ledger(*state.pool, *state.secret_key, company, id);
      },
      [](json::Writer& entry, const connect::BookResult& result) {
        entry.key("already_booked");
        entry.boolean(result.already_booked);
        entry.key("document_number");
        entry.string(result.document_number);
      },
      entry_error_key);
  w.key("booked");
  w.unsigned_integer(booked);
  w.key("failed");
  // With 5 ids of which 3 were booked, this writes 2.
  w.unsigned_integer(in.body.ids.size() - booked);
  w.key("total");
  w.unsigned_integer(in.body.ids.size());
  w.end_object();
  return http::Response::json(std::move(out));
}

}  // namespace

http::Router ledger_booking_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/invoices/:id/book-in-ledger",
              endpoint(state, book_one, {.peer = peers::kLedger}));
  router.post("/api/v1/bulk/book-in-ledger", endpoint(state, book_list, {.peer = peers::kLedger}));
  return router;
}

}  // namespace brevano::api
