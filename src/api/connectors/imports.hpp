// The two item loops the connectors share: orders or sales that become
// invoices through the sales import, and provider payments booked on the
// invoices they name. Each walks the items in the order received, one
// awaited step at a time, and ends at the first error of the store or the
// import (what was imported before stays). Safe on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "api/connectors/answers.hpp"
#include "api/connectors/integration_record.hpp"
#include "api/connectors/sync_run.hpp"
#include "json/value.hpp"

namespace brevano::api {

using ReadOrder = std::function<std::optional<ShopOrder>(const json::Value& item)>;

// The run over `items` (none: no items): each order's customer found or
// made, then, when it has lines and its amounts keep to the money bound,
// its finalised invoice (otherwise the order is skipped). The counts, the
// note "<processed> <noun>" and the cursor (the stored one unless an order
// brought one).
core::Result<SyncReport> import_orders(const LoadedConnector& connector,
                                       const json::Value::Array* items, const ReadOrder& read,
                                       std::string_view noun);

using ReadPayment = std::function<std::optional<ProviderPayment>(const json::Value& item)>;

// Books each received payment with an id, not booked before, whose invoice
// number names a document of the company: the payment, the document's
// status and the outside reference (`entity_type`, the payment's id) in one
// transaction, with `method`. Already booked: passed over uncounted; no
// invoice or no usable amount: skipped. The note "<processed> betaling(en)",
// no cursor.
core::Result<SyncReport> book_payments(const LoadedConnector& connector,
                                       const json::Value::Array* items, const ReadPayment& read,
                                       std::string_view entity_type, std::string_view method);

}  // namespace brevano::api
