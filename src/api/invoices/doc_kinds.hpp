// The kind switches: quotes and orders can be switched off per company
// (settings `enable_quotes`, `enable_orders`, falling back to the company
// `default`); invoices and credit notes are always on. Reads settings
// afresh on every call; safe on any thread.
#pragma once

#include <string_view>

#include "api/app_state.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::api {

// False exactly when the kind's setting reads the text "false" (no
// trimming, no case folding): "False", " false", "0" and a missing setting
// leave the kind on. Never fails: an unreadable setting counts as missing.
bool doc_kind_enabled(const AppState& state, std::string_view company_id, invoicing::DocKind kind);

}  // namespace brevano::api
