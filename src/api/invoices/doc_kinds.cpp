#include "api/invoices/doc_kinds.hpp"

#include "storage/settings.hpp"

namespace brevano::api {

bool doc_kind_enabled(const AppState& state, std::string_view company_id, invoicing::DocKind kind) {
  std::string_view key;
  switch (kind) {
    case invoicing::DocKind::Quote:
      key = "enable_quotes";
      break;
    case invoicing::DocKind::Order:
      key = "enable_orders";
      break;
    case invoicing::DocKind::Invoice:
    case invoicing::DocKind::CreditNote:
      return true;
  }
  return storage::get_setting(*state.pool, company_id, key, "true") != "false";
}

}  // namespace brevano::api
