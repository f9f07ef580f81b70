// Customers and catalogue items pushed by outside systems:
// POST /api/v1/integration/relations and POST /api/v1/integration/catalog.
// The caller names each record by its own reference (trimmed); the first
// push of a reference creates the record and maps the reference to it,
// every later push replaces that record whole with what it carries (fields
// left out are cleared or take their defaults). Both answer
// {"created":…,"external_ref":…,"id":…}.
//
// The reference's lock is held from its look-up to the end of the push, so
// simultaneous first pushes of one reference make one record and draw one
// id. A reference whose record was deleted answers 404 for good; no new
// record is made for it. Thread-safe.
#pragma once

#include <string_view>

#include "api/app_state.hpp"
#include "api/integration/bodies.hpp"
#include "catalog/catalog_item.hpp"
#include "http/router.hpp"
#include "relations/relation.hpp"

namespace brevano::api {

// The relation a push makes or writes over `id` (empty for a new one): the
// body's fields as sent, street, postal code and city empty when absent,
// country "NL" and segment "zakelijk" when absent, language nl, and no
// commerce number, mandate or standing discount.
relations::Relation relation_from_body(std::string_view company_id, std::string_view id,
                                       const RelationBody& body);

// The catalogue item a push makes or writes over `id` (empty for a new
// one): a service only for the kind "service" exactly, the description as
// sent, and no price tiers, components or charges.
catalog::CatalogItem catalog_item_from_body(std::string_view company_id, std::string_view id,
                                            const CatalogBody& body);

// The two routes, each with an IntegrationCtx.
http::Router master_data_router(StateHandle state);

}  // namespace brevano::api
