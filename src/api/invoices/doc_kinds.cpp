/*
 * Decides whether a company may use a document kind by reading the setting that belongs to that
 * kind.
 */
#include "api/invoices/doc_kinds.hpp"

#include "storage/settings.hpp"

namespace brevano::api {

bool doc_kind_enabled(const AppState& state, std::string_view company_id, invoicing::DocKind kind) {
  std::string value;
  switch (kind) {
    case invoicing::DocKind::Quote:
      value = storage::get_setting(*state.pool, company_id, "enable_quotes");
      break;
    case invoicing::DocKind::Order:
      value = storage::get_setting(*state.pool, company_id, "enable_orders");
      break;
    // Both leave before any setting is read, so no stored value can switch them off.
    case invoicing::DocKind::Invoice:
    case invoicing::DocKind::CreditNote:
      return true;
  }
  return value != "false";
}

}  // namespace brevano::api
