/*
 * Makes new drafts out of stored documents. Each handler settles the company, loads its source or
 * sources within that company, lets the invoicing builders make the draft and passes it to store,
 * which creates the document and answers its id. Checks that need no source run before the
 * loading. Handlers return the first error as a failed result, and nothing is written before store
 * is reached.
 */
#include "api/invoices/derive.hpp"

#include <string>
#include <utility>
#include <vector>

#include "api/common.hpp"
#include "api/invoices/bodies.hpp"
#include "api/invoices/doc_kinds.hpp"
#include "core/clock.hpp"
#include "invoicing/derive.hpp"
#include "invoicing/invoicing_service.hpp"
#include "json/writer.hpp"

namespace brevano::api {

using core::DomainError;
using invoicing::DocKind;
using invoicing::Invoice;

namespace {

using http::Response;

// `status` is the word for what was done, such as "converted", not the stored document's own
// status. The kind is written only when given, which convert alone does; the other answers hold
// just id and status.
Response id_answer(std::string_view id, std::string_view status,
                   std::optional<DocKind> kind = std::nullopt) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("id");
  w.string(id);
  if (kind) {
    w.key("kind");
    w.string(invoicing::to_text(*kind));
  }
  w.key("status");
  w.string(status);
  w.end_object();
  return Response::json(std::move(out));
}

core::Result<Response> store(invoicing::InvoiceRepository& repository, const Invoice& draft,
                             std::string_view status, std::optional<DocKind> kind = std::nullopt) {
  auto id = invoicing::create_document(repository, draft);
  if (!id) return core::fail(id.error());
  return id_answer(*id, status, kind);
}

core::Result<Response> convert(const AppState& state, const Input<ConvertQuery>& in) {
  const auto& query = in.query;
  const auto company = company_or_default(query.company_id);
  // A missing `to` is passed on as it is: conversion_target gives a kind for that too, so there is
  // no error to handle here.
  const auto target = invoicing::conversion_target(query.to);
  // The switch is judged before the source is looked up.
  if (!doc_kind_enabled(state, company, target)) {
    return core::fail(DomainError::validation("error.invoice.kind_disabled"));
  }
  auto& repository = state.store->invoices();
  // The look-up is bound to the company, so the id of another company's document is answered as
  // not found.
  auto source = invoicing::require_document(repository, company, path_id(in));
  if (!source) return core::fail(source.error());
  return store(repository, invoicing::converted_draft(*source, target), "converted", target);
}

core::Result<Response> duplicate(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  auto& repository = state.store->invoices();
  auto source = invoicing::require_document(repository, company, path_id(in));
  if (!source) return core::fail(source.error());
  // The builder is handed today's local date, while a conversion gets no date at all.
  return store(repository, invoicing::duplicated_draft(*source, core::today_local()), "duplicated");
}

core::Result<Response> deposit(const AppState& state, const Input<DepositQuery>& in) {
  const auto& query = in.query;
  const auto company = company_or_default(query.company_id);
  // The percentage is judged before the source is looked up.
  auto pct = invoicing::parse_deposit_pct(query.pct);
  if (!pct) return core::fail(pct.error());
  auto& repository = state.store->invoices();
  auto source = invoicing::require_document(repository, company, path_id(in));
  if (!source) return core::fail(source.error());
  // Unlike the converted and duplicated drafts, this one can fail to build, so it is checked
  // before it is stored.
  auto draft = invoicing::deposit_draft(*source, *pct, core::today_local());
  if (!draft) return core::fail(draft.error());
  return store(repository, *draft, "created");
}

core::Result<Response> collect(const AppState& state, const Input<CompanyQuery, CollectBody>& in) {
  const auto& body = in.body;
  const auto& query = in.query;
  // The query's key wins whenever it is present, even blank.
  const auto company = company_or_default(query.company_id ? query.company_id : body.company_id);
  auto& repository = state.store->invoices();
  // A text that does not parse gives the same result as a missing one, so the two cannot be told
  // apart afterwards.
  const auto read_date = [](const std::optional<std::string>& text) {
    return text ? core::Date::parse(*text) : std::nullopt;
  };
  // An issue date of "abc" therefore becomes today, while a due date of "abc" leaves the draft
  // without one. The lambda loads each source under the one company chosen above, so documents of
  // different companies cannot be combined.
  auto draft = invoicing::collective_draft(
      company, body.source_ids,
      [&](std::string_view id) { return invoicing::require_document(repository, company, id); },
      read_date(body.issue_date).value_or(core::today_local()), read_date(body.due_date));
  if (!draft) return core::fail(draft.error());
  return store(repository, *draft, "created");
}

}  // namespace

http::Router invoice_derive_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/invoices/collect", endpoint(state, collect));
  router.post("/api/v1/invoices/:id/convert", endpoint(state, convert));
  router.post("/api/v1/invoices/:id/duplicate", endpoint(state, duplicate));
  router.post("/api/v1/invoices/:id/deposit", endpoint(state, deposit));
  return router;
}

}  // namespace brevano::api
