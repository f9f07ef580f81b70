#include "api/integration/pos.hpp"

#include <chrono>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/integration/api_key.hpp"
#include "api/integration/lines.hpp"
#include "api/integration/references.hpp"
#include "api/integration/sales_import.hpp"
#include "api/invoices/finalize.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "invoicing/totals.hpp"
#include "json/writer.hpp"
#include "relations/relation_service.hpp"
#include "storage/external_refs.hpp"
#include "storage/pos.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;

core::Result<std::string> trimmed_register(std::string_view sent) {
  return required_trimmed(sent, "error.pos.register_required");
}

// The register's own walk-in relation "Kassa <register>", made at its first
// close and found through "pos-register-<register>" ever after.
core::Result<std::string> register_relation(const AppState& state, std::string_view company,
                                            std::string_view register_id) {
  return find_or_make(state, company, kRelationRef, fmt::format("pos-register-{}", register_id),
                      [&] {
                        relations::Relation relation;
                        relation.company_id = company;
                        relation.name = fmt::format("Kassa {}", register_id);
                        relation.country = "NL";
                        relation.segment = "consument";
                        relation.lang = core::DocLang::Nl;
                        auto& repository = state.store->relations();
                        return relations::create_relation(repository, relation);
                      });
}

// Whether the day's close can take the line under either reading it may
// use, prices with VAT included or added (with mixed signs and rates either
// can be the larger): the line alone reads and keeps to the money bound,
// and so do the day's open lines with it (else the close's key). Under a
// reading by which lines taken before already keep the day from closing,
// the line is taken as it was before.
core::Result<void> check_till_line(std::span<const storage::OpenPosLine> open,
                                   const storage::NewPosLine& sent) {
  const storage::OpenPosLine line{sent.external_ref, sent.description, sent.quantity,
                                  sent.unit_price, sent.vat};
  const invoicing::InvoiceLine alone[] = {invoice_line_from_pos(line, 1)};
  auto lines = collect_pos_invoice_lines(open);
  lines.push_back(invoice_line_from_pos(line, static_cast<std::int64_t>(lines.size()) + 1));
  const std::span<const invoicing::InvoiceLine> with_line(lines);
  const auto before = with_line.first(lines.size() - 1);
  constexpr bool kReadings[] = {true, false};  // prices include VAT, VAT added

  for (const bool prices_include_vat : kReadings) {
    if (auto read = invoicing::bounded_document_totals(alone, prices_include_vat, std::nullopt,
                                                       std::nullopt);
        !read) {
      return core::fail(read.error());
    }
  }
  for (const bool prices_include_vat : kReadings) {
    auto summed = invoicing::bounded_document_totals(with_line, prices_include_vat, std::nullopt,
                                                     std::nullopt);
    if (summed) continue;
    if (invoicing::bounded_document_totals(before, prices_include_vat, std::nullopt,
                                           std::nullopt)) {
      return core::fail(summed.error());
    }
  }
  return {};
}

Response transaction_answer(bool accepted, std::string_view business_day,
                            std::string_view register_id) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("accepted");
  w.boolean(accepted);
  w.key("business_day");
  w.string(business_day);
  w.key("register");
  w.string(register_id);
  w.end_object();
  return Response::json(std::move(out));
}

core::Result<Response> record_transaction(const AppState& state, const IntegrationCtx& ctx,
                                          const Input<NoQuery, PosTxBody>& in) {
  const auto& body = in.body;
  const auto& company = ctx.company_id;
  auto register_id = trimmed_register(body.register_id);
  if (!register_id) return core::fail(register_id.error());
  auto reference = required_trimmed(body.external_ref, kReferenceRequired);
  if (!reference) return core::fail(reference.error());
  const auto business_day = business_day_of(body.business_day);
  const auto closing = closing_reference(*register_id, business_day);

  // Under the day's closing lock: a resend of the day is not weighed as a
  // new line, two lines of one day cannot each pass against a sum that
  // holds neither, and no line slips into a close that has read the day or
  // lands in a day closed meanwhile.
  const auto guard = hold_reference(state, company, kDocumentRef, closing);
  // A resend answers as one, whatever day and amounts it holds: the till
  // resends after a lost answer, and the line is stored.
  auto stored = storage::pos_line_stored(*state.pool, company, *register_id, *reference);
  if (!stored) return core::fail(stored.error());
  if (*stored) return transaction_answer(false, business_day, *register_id);
  // Refused rather than stored where no close would ever count it, so the
  // till can book it on another day.
  auto closed = storage::find_external_ref(*state.pool, company, kDocumentRef, closing);
  if (!closed) return core::fail(closed.error());
  if (*closed) return core::fail(DomainError::validation("error.pos.day_closed"));

  storage::NewPosLine line;
  line.register_id = *register_id;
  line.business_day = business_day;
  line.external_ref = std::move(*reference);
  line.description = body.description;
  line.quantity = body.quantity;
  line.unit_price = body.unit_price;
  // Kept as sent; the close reads an unknown text as the standard rate.
  line.vat = body.vat && !core::is_blank(*body.vat) ? *body.vat : "standard";

  auto open = storage::open_pos_lines(*state.pool, company, *register_id, business_day);
  if (!open) return core::fail(open.error());
  if (auto taken = check_till_line(*open, line); !taken) return core::fail(taken.error());
  // Still a resend when the same reference for another day was stored
  // since the look-up above.
  auto inserted =
      storage::insert_pos_transaction(*state.pool, company, line, std::chrono::system_clock::now());
  if (!inserted) return core::fail(inserted.error());
  return transaction_answer(*inserted == 1, business_day, *register_id);
}

core::Result<Response> open_batch(const AppState& state, const IntegrationCtx& ctx,
                                  const Input<PosBatchQuery>& in) {
  const auto& company = ctx.company_id;
  auto register_id = trimmed_register(in.query.register_id);
  if (!register_id) return core::fail(register_id.error());
  const auto business_day = business_day_of(in.query.business_day);
  const auto closing = closing_reference(*register_id, business_day);

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("business_day");
  w.string(business_day);
  w.key("register");
  w.string(*register_id);

  auto closed = storage::find_external_ref(*state.pool, company, kDocumentRef, closing);
  if (!closed) return core::fail(closed.error());
  if (*closed) {
    auto status = sale_status(state, company, **closed, closing);
    if (!status) return core::fail(status.error());
    w.key("closed");
    w.boolean(true);
    write_sale_status_members(w, *status);
  } else {
    auto open = storage::open_pos_lines(*state.pool, company, *register_id, business_day);
    if (!open) return core::fail(open.error());
    // The batch shows prices as the till rings them up, VAT included; a
    // line whose amounts do not read makes the total zero, not an error.
    const auto totals = invoicing::sum_lines(collect_pos_invoice_lines(*open), true);
    w.key("closed");
    w.boolean(false);
    w.key("open_count");
    w.integer(static_cast<std::int64_t>(open->size()));
    w.key("open_total");
    w.string(totals ? totals->gross.to_string() : core::Decimal().to_string());
  }
  w.end_object();
  return Response::json(std::move(out));
}

core::Result<Response> close_day(const AppState& state, const IntegrationCtx& ctx,
                                 const Input<NoQuery, PosCloseBody>& in) {
  auto status = close_pos_day(state, ctx.company_id, in.body);
  if (!status) return core::fail(status.error());
  return Response::json(sale_status_json(*status));
}

}  // namespace

std::string business_day_of(const std::optional<std::string>& sent) {
  if (sent && !core::is_blank(*sent)) return *sent;
  return core::today_local().to_string();
}

std::string closing_reference(std::string_view register_id, std::string_view business_day) {
  return fmt::format("pos-close-{}-{}", register_id, business_day);
}

core::Result<SaleStatus> close_pos_day(const AppState& state, std::string_view company,
                                       const PosCloseBody& body) {
  auto register_id = trimmed_register(body.register_id);
  if (!register_id) return core::fail(register_id.error());
  const auto business_day = business_day_of(body.business_day);
  const auto closing = closing_reference(*register_id, business_day);

  // The closing reference's lock is held to the end, so a close that comes
  // in meanwhile answers the finished invoice.
  auto known = lock_reference(state, company, kDocumentRef, closing);
  if (!known) return core::fail(known.error());
  if (known->entity_id) return sale_status(state, company, *known->entity_id, closing);

  auto lines = storage::open_pos_lines(*state.pool, company, *register_id, business_day);
  if (!lines) return core::fail(lines.error());
  if (lines->empty()) return core::fail(DomainError::validation("error.pos.nothing_to_close"));

  auto relation = register_relation(state, company, *register_id);
  if (!relation) return core::fail(relation.error());
  // A day named otherwise (a Z-report number) is dated today.
  const auto dated = core::Date::parse(business_day).value_or(core::today_local());
  auto id = store_sale_document(
      state, closing,
      sale_draft(company, invoicing::DocKind::Invoice, std::move(*relation), dated, dated,
                 fmt::format("Kassa {} {}", *register_id, business_day), body.prices_include_vat,
                 collect_pos_invoice_lines(*lines)));
  if (!id) return core::fail(id.error());

  // From here the batch is closed: a later close answers this invoice,
  // whatever step below fails. Only the lines read above are marked.
  if (auto number = finalize_invoice(state, company, *id); !number) {
    return core::fail(number.error());
  }
  if (auto marked = storage::mark_pos_lines_invoiced(*state.pool, company, *register_id,
                                                     business_day, *lines, *id);
      !marked) {
    return core::fail(marked.error());
  }
  if (auto settled = register_sale_payment(state, company, *id, closing); !settled) {
    return core::fail(settled.error());
  }
  return sale_status(state, company, *id, closing);
}

http::Router pos_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/integration/pos/transactions",
              integration_endpoint(state, record_transaction));
  router.post("/api/v1/integration/pos/close", integration_endpoint(state, close_day));
  router.get("/api/v1/integration/pos/batch", integration_endpoint(state, open_batch));
  return router;
}

}  // namespace brevano::api
