// SqliteStore: the store object behind the domain's repository interfaces,
// all over one database pool.
//
// One class cannot implement every interface itself: InvoiceRepository::get
// and RelationRepository::get take the same arguments and differ only in
// their result, which C++ cannot overload. So each family has its own class
// and the store holds one of each; callers hand `store.invoices()` and the
// like to the domain services. Stateless apart from the pool; safe on any
// thread, and cheap to make.
//
// The application state holds one (api::AppState::store) and every handler
// takes its repositories from it. Code below the API that is handed only the
// pool (document data, UBL, Peppol, ledger booking) makes the repository it
// needs over that pool.
#pragma once

#include "storage/catalog.hpp"
#include "storage/db.hpp"
#include "storage/dunning.hpp"
#include "storage/invoices.hpp"
#include "storage/recurring.hpp"
#include "storage/relations.hpp"

namespace brevano::storage {

class SqliteStore {
 public:
  explicit SqliteStore(Pool& pool)
      : pool_(pool),
        invoices_(pool),
        relations_(pool),
        catalog_(pool),
        dunning_(pool),
        recurring_(pool) {}

  Pool& pool() { return pool_; }
  SqliteInvoiceRepository& invoices() { return invoices_; }
  SqliteRelationRepository& relations() { return relations_; }
  SqliteCatalogRepository& catalog() { return catalog_; }
  SqliteDunningRepository& dunning() { return dunning_; }
  SqliteRecurringRepository& recurring() { return recurring_; }

 private:
  Pool& pool_;
  SqliteInvoiceRepository invoices_;
  SqliteRelationRepository relations_;
  SqliteCatalogRepository catalog_;
  SqliteDunningRepository dunning_;
  SqliteRecurringRepository recurring_;
};

}  // namespace brevano::storage
