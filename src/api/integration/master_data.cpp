/*
 * Takes in relations and catalogue items pushed under the caller's own references. Both handlers
 * check the body first, then hand push_record two callbacks, one that creates and one that
 * updates, and push_record picks between them by what the reference is already mapped to. The
 * record is built from the body by the same function in either case, with an empty id for a new
 * one, which is why a later push replaces all that an earlier one set.
 */
#include "api/integration/master_data.hpp"

#include <string>
#include <utility>

#include "api/integration/api_key.hpp"
#include "api/integration/references.hpp"
#include "catalog/catalog_service.hpp"
#include "core/text.hpp"
#include "json/writer.hpp"
#include "relations/relation_service.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;

Response pushed_answer(bool created, std::string_view reference, std::string_view id) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("created");
  w.boolean(created);
  w.key("external_ref");
  w.string(reference);
  w.key("id");
  w.string(id);
  w.end_object();
  return Response::json(std::move(out));
}

// One push under the reference's lock: `update(id)` writes over the record
// mapped to the reference, else `create()` makes one (its id) and the
// reference is mapped to it. A failed mapping leaves the new record without
// one.
template <class Create, class Update>
core::Result<Response> push_record(const AppState& state, std::string_view company,
                                   std::string_view entity_type, std::string_view reference,
                                   Create create, Update update) {
  // `known` has to stay alive until the return: the reference's lock is held along with it, and
  // releasing it earlier would let a second first push create its own record.
  auto known = lock_reference(state, company, entity_type, reference);
  if (!known) return core::fail(known.error());
  if (known->entity_id) {
    // A failed update ends the push here and does not fall through to create(), so a mapping whose
    // record is gone yields the error and not a second record.
    if (auto updated = update(*known->entity_id); !updated) return core::fail(updated.error());
    return pushed_answer(false, reference, *known->entity_id);
  }
  // Creation comes before mapping because the mapping needs the new id.
  auto id = create();
  if (!id) return core::fail(id.error());
  if (auto mapped = map_reference(state, company, entity_type, reference, *id); !mapped) {
    return core::fail(mapped.error());
  }
  return pushed_answer(true, reference, *id);
}

core::Result<Response> push_relation(const AppState& state, const IntegrationCtx& ctx,
                                     const Input<NoQuery, RelationBody>& in) {
  const auto& body = in.body;
  // The trimmed text is what gets locked, mapped and answered, so " A1 " and "A1" name the same
  // record.
  auto reference = required_trimmed(body.external_ref, kReferenceRequired);
  if (!reference) return core::fail(reference.error());
  // Checked before the lock is taken, so a refused push creates and maps nothing. The name itself
  // is stored as sent, blanks around it included.
  if (core::is_blank(body.name)) {
    return core::fail(DomainError::validation("error.integration.name_required"));
  }
  const auto& company = ctx.company_id;
  auto& repository = state.store->relations();
  // The callbacks capture by reference, which holds because push_record calls at most one of them,
  // and does so before it returns.
  return push_record(
      state, company, kRelationRef, *reference,
      [&] { return relations::create_relation(repository, relation_from_body(company, "", body)); },
      [&](std::string_view id) {
        return relations::update_relation(repository, relation_from_body(company, id, body));
      });
}

core::Result<Response> push_catalog_item(const AppState& state, const IntegrationCtx& ctx,
                                         const Input<NoQuery, CatalogBody>& in) {
  const auto& body = in.body;
  auto reference = required_trimmed(body.external_ref, kReferenceRequired);
  if (!reference) return core::fail(reference.error());
  if (core::is_blank(body.description)) {
    return core::fail(DomainError::validation("error.catalog.description_required"));
  }
  const auto& company = ctx.company_id;
  // The store writes an item and its (here emptied) lists in one
  // transaction.
  auto& repository = state.store->catalog();
  return push_record(
      state, company, kCatalogRef, *reference,
      [&] {
        return catalog::create_catalog_item(repository, catalog_item_from_body(company, "", body));
      },
      [&](std::string_view id) {
        return catalog::update_catalog_item(repository, catalog_item_from_body(company, id, body));
      });
}

}  // namespace

relations::Relation relation_from_body(std::string_view company_id, std::string_view id,
                                       const RelationBody& body) {
  relations::Relation relation;
  relation.company_id = company_id;
  relation.id = id;
  relation.name = body.name;
  relation.contact = body.contact;
  relation.email = body.email;
  relation.telephone = body.telephone;
  relation.tax_ident = body.vat;
  relation.lang = core::DocLang::Nl;
  // The fallbacks here and below apply to an absent field only: a country sent as "" stays "" and
  // does not become the default.
  relation.street = body.street.value_or("");
  relation.postal_code = body.postal_code.value_or("");
  relation.city = body.city.value_or("");
  relation.country = body.country.value_or(relations::default_country());
  relation.iban = body.iban;
  relation.segment = body.segment.value_or(relations::default_segment());
  return relation;
}

catalog::CatalogItem catalog_item_from_body(std::string_view company_id, std::string_view id,
                                            const CatalogBody& body) {
  catalog::CatalogItem item;
  item.company_id = company_id;
  item.id = id;
  // An absent kind compares unequal to the text, so it makes a product, as does "Service" with a
  // capital.
  item.kind = body.kind == "service" ? catalog::ItemKind::Service : catalog::ItemKind::Product;
  item.description = body.description;
  item.unit = body.unit;
  item.unit_price = body.unit_price;
  item.vat = body.vat;
  item.price_includes_vat = body.price_includes_vat;
  return item;
}

// The routes rely on require_api_key having run as their layer; it is not added here, and without
// it the endpoints refuse the request as unauthorised.
http::Router master_data_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/integration/relations", integration_endpoint(state, push_relation));
  router.post("/api/v1/integration/catalog", integration_endpoint(state, push_catalog_item));
  return router;
}

}  // namespace brevano::api
