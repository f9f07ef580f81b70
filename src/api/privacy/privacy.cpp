/*
 * Answers the administrator routes that erase a relation's personal data, export it, or list the
 * audit log. Both actions on a relation load it through load_for_admin, do their work and write
 * their audit row last, so a failed action leaves none. The audit list names no relation and
 * therefore checks for an administrator itself.
 */
#include "api/privacy/privacy.hpp"

#include <algorithm>
#include <utility>

#include "api/access.hpp"
#include "api/common.hpp"
#include "api/invoices/payments.hpp"
#include "api/relations/relations.hpp"
#include "core/clock.hpp"
#include "invoicing/invoice_json.hpp"
#include "relations/relation_json.hpp"
#include "relations/relation_service.hpp"
#include "storage/audit.hpp"
#include "storage/audit_json.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;
using relations::Relation;

// The audit row of a privacy action on a relation. Whether it is written
// does not change the answer: the action itself has happened.
void audit(const AppState& state, std::string_view company, std::string_view action,
           std::string_view relation_id) {
  (void)storage::write_audit(*state.pool, company, std::nullopt, action, "relation", relation_id,
                             std::nullopt);
}

// The relation a privacy request names, once the caller has proven to be an
// administrator.
core::Result<Relation> load_for_admin(const AppState& state, const Input<CompanyQuery>& in) {
  // The check stands before the look-up, so a caller who is no administrator gets the same refusal
  // whether or not the relation exists.
  if (auto admin = require_admin(state, in.request.headers); !admin) {
    return core::fail(admin.error());
  }
  return find_relation(state, company_of(in), path_id(in));
}

// Every field that names or reaches the person goes; what the documents and
// direct debits still need (language, country, segment, mandate) stays.
void erase_personal_data(Relation& relation) {
  // The name is replaced, not cleared, and the id in it keeps erased relations apart: id "a1"
  // gives "Verwijderd (a1)".
  relation.name = "Verwijderd (" + relation.id + ")";
  relation.contact.reset();
  relation.email.reset();
  relation.telephone.reset();
  relation.commerce_nr.reset();
  relation.tax_ident.reset();
  // The address parts are plain strings, not optionals, so they become empty where the fields
  // above become absent.
  relation.street.clear();
  relation.postal_code.clear();
  relation.city.clear();
  relation.iban.reset();
}

// The erasing is done on the loaded copy; the store changes only with update_relation, and if that
// fails the relation is not reported as anonymised.
core::Result<Response> anonymize(const AppState& state, const Input<CompanyQuery>& in) {
  auto relation = load_for_admin(state, in);
  if (!relation) return core::fail(relation.error());
  erase_personal_data(*relation);
  auto& repository = state.store->relations();
  if (auto updated = relations::update_relation(repository, *relation); !updated) {
    return core::fail(updated.error());
  }
  audit(state, relation->company_id, "anonymize", relation->id);
  return id_status_answer(relation->id, "anonymized");
}

core::Result<Response> export_data(const AppState& state, const Input<CompanyQuery>& in) {
  auto relation = load_for_admin(state, in);
  if (!relation) return core::fail(relation.error());
  // Both are references into `relation`, which must stay alive and unmoved until the audit call at
  // the end.
  const std::string& company = relation->company_id;
  const std::string& id = relation->id;
  auto& invoices = state.store->invoices();
  auto documents = invoices.list(company, std::nullopt, std::nullopt);
  if (!documents) return core::fail(documents.error());

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("documents");
  w.begin_array();
  for (const auto& document : *documents) {
    if (document.relation_id != id) continue;
    // Payments are read while the answer is being written. A read that fails drops the
    // half-written text, since `out` leaves the function only when complete.
    auto payments = collect_payments(state, company, document.id);
    if (!payments) return core::fail(payments.error());
    w.begin_object();
    w.key("invoice");
    json::write(w, document);
    w.key("payments");
    write_payment_rows_json(w, *payments);
    w.end_object();
  }
  w.end_array();
  w.key("exported_at");
  w.string(core::now_utc_rfc3339());
  w.key("relation");
  json::write(w, *relation);
  w.end_object();
  // Logged once every read has succeeded, so a row stands for an export that was fully built.
  audit(state, company, "gdpr_export", id);
  return Response::json(std::move(out));
}

core::Result<Response> list_audit_entries(const AppState& state, const Input<AuditQuery>& in) {
  if (auto admin = require_admin(state, in.request.headers); !admin) {
    return core::fail(admin.error());
  }
  // A limit out of range is moved to the nearest bound, not refused: 0 asks for 1 row, 5000 for
  // 1000.
  const auto limit = std::clamp<std::int64_t>(in.query.limit.value_or(200), 1, 1000);
  auto entries = storage::list_audit(*state.pool, company_of(in), limit);
  if (!entries) return core::fail(entries.error());
  return list_answer("entries", *entries);
}

}  // namespace

http::Router privacy_router(StateHandle state) {
  http::Router router;
  // Reads every document of the company to pick the relation's.
  router.get("/api/v1/relations/:id/gdpr-export",
             endpoint(state, export_data, {.memory_heavy = true}));
  router.post("/api/v1/relations/:id/anonymize", endpoint(state, anonymize));
  router.get("/api/v1/audit", endpoint(state, list_audit_entries));
  return router;
}

}  // namespace brevano::api
