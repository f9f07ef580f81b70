#include "api/connectors/imports.hpp"

#include <string>
#include <utility>

#include "api/integration/references.hpp"
#include "api/integration/sales_import.hpp"
#include "invoicing/totals.hpp"
#include "storage/invoices.hpp"

namespace brevano::api {

namespace {

const json::Value::Array& listed(const json::Value::Array* items) {
  static const json::Value::Array kNone;
  return items != nullptr ? *items : kNone;
}

// Whether the order's invoice would read but break the money bound: refused
// at every run, such an order would stop every later one. One that does not
// read at all is left to the import, which refuses it. The unbounded sum is
// taken only for an order that fails the bound, so an order within it costs
// one pass.
bool breaks_money_bound(const ShopOrder& order) {
  return !invoicing::bounded_document_totals(order.lines, order.prices_include_vat, std::nullopt,
                                             std::nullopt) &&
         invoicing::sum_lines(order.lines, order.prices_include_vat);
}

}  // namespace

core::Result<SyncReport> import_orders(const LoadedConnector& connector,
                                       const json::Value::Array* items, const ReadOrder& read,
                                       std::string_view noun) {
  const AppState& state = *connector.state;
  SyncReport report;
  report.cursor = connector.last_cursor;
  for (const json::Value& item : listed(items)) {
    auto order = read(item);
    if (!order) {
      ++report.skipped;
      continue;
    }
    if (order->cursor) report.cursor = std::move(order->cursor);
    auto relation = upsert_external_relation(state, connector.company_id, order->customer_ref,
                                             order->customer_name, order->email, order->street,
                                             order->postal_code, order->city);
    if (!relation) return core::fail(relation.error());
    if (order->lines.empty() || breaks_money_bound(*order)) {
      ++report.skipped;
      continue;
    }
    ExternalSale sale{
        .relation_id = std::move(*relation),
        .lines = std::move(order->lines),
        .reference = std::move(order->reference),
        .issue_date = order->issue_date,
        .prices_include_vat = order->prices_include_vat,
        .finalize = true,
        .paid = order->paid,
        .kind = invoicing::DocKind::Invoice,
    };
    auto imported = import_external_sale(state, connector.company_id, order->document_ref, sale);
    if (!imported) return core::fail(imported.error());
    ++report.processed;
  }
  report.note = std::to_string(report.processed) + " " + std::string(noun);
  return report;
}

core::Result<SyncReport> book_payments(const LoadedConnector& connector,
                                       const json::Value::Array* items, const ReadPayment& read,
                                       std::string_view entity_type, std::string_view method) {
  const AppState& state = *connector.state;
  const std::string& company = connector.company_id;
  SyncReport report;
  for (const json::Value& item : listed(items)) {
    const auto payment = read(item);
    if (!payment) continue;
    if (payment->id.empty()) {
      ++report.skipped;
      continue;
    }
    // Held until the booking is committed: a payment that two runs see at
    // once is booked by one of them.
    auto known = lock_reference(state, company, entity_type, payment->id);
    if (!known) return core::fail(known.error());
    if (known->entity_id) continue;
    if (!payment->invoice_number) {
      ++report.skipped;
      continue;
    }
    auto invoice = storage::find_invoice_by_number(*state.pool, company, *payment->invoice_number);
    if (!invoice) return core::fail(invoice.error());
    if (!*invoice || !payment->amount) {
      ++report.skipped;
      continue;
    }
    auto booked = register_external_payment(state, company, **invoice, *payment->amount,
                                            payment->paid_on, method, std::string_view(payment->id),
                                            PaymentMapping{entity_type, payment->id});
    if (!booked) return core::fail(booked.error());
    ++report.processed;
  }
  report.note = std::to_string(report.processed) + " betaling(en)";
  return report;
}

}  // namespace brevano::api
