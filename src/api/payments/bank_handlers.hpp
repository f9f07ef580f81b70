// The handlers of the bank-import group, for its router (bank_import.cpp).
#pragma once

#include "api/common.hpp"
#include "api/payments/bodies.hpp"

namespace brevano::api::bank {

// The three handlers that write declare NoQuery and find their company in the body; the two that
// list have no body and take it from the query.
core::Result<http::Response> import_statement(const AppState& state,
                                              const Input<NoQuery, BankImportBody>& in);
core::Result<http::Response> list_entries(const AppState& state, const Input<BankEntriesQuery>& in);
core::Result<http::Response> open_invoices(const AppState& state, const Input<CompanyQuery>& in);
// The entry to book is the route's `:id`; the body names the invoice it pays.
core::Result<http::Response> confirm_entry(const AppState& state,
                                           const Input<NoQuery, ConfirmBody>& in);
core::Result<http::Response> ignore_entry(const AppState& state,
                                          const Input<NoQuery, CompanyBody>& in);

}  // namespace brevano::api::bank
