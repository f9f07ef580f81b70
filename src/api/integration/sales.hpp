// Sales pushed by outside systems: POST /api/v1/integration/sales makes a
// document of a sale (an invoice, or an order when the sale says so) for a
// found or new customer relation, and finalises, settles and e-mails it as
// asked; GET /api/v1/integration/sales/:external_ref answers the state of a
// pushed sale; POST /api/v1/integration/sales/:external_ref/invoice turns an
// ordered sale into one invoice. All three answer the sale status object.
//
// The sale's own reference (trimmed) makes each push repeatable: a known
// reference answers the document made the first time and does nothing
// else. The reference's lock is held from its look-up until the document is
// finalised and settled, so simultaneous first pushes make one relation, one
// document and one number, and all answer it finished. The steps are separate database units; a
// failure leaves what earlier steps stored.
#pragma once

#include "api/app_state.hpp"
#include "api/integration/bodies.hpp"
#include "http/router.hpp"
#include "relations/relation.hpp"

namespace brevano::api {

// The relation made for a new customer of a sale: its name, e-mail, address
// parts (empty when absent), VAT number and IBAN, country "NL", segment
// "zakelijk", language nl, no id yet.
relations::Relation relation_from_customer(std::string_view company_id,
                                           const CustomerRef& customer);

// The three sales routes, each with an IntegrationCtx.
http::Router sales_router(StateHandle state);

}  // namespace brevano::api
