// The domain services run over the store: what they promise holds once the
// records have been through the database.
#include <gtest/gtest.h>

#include "invoicing/invoicing_service.hpp"
#include "relations/relation_service.hpp"
#include "storage/store.hpp"
#include "store_fixture.hpp"

namespace brevano::storage {
namespace {

using invoicing::DocKind;
using invoicing::Invoice;
using invoicing::InvoiceStatus;

// Each test goes through the service functions, handing them repositories taken from a
// SqliteStore. Stores are made on demand over one pool, so they all see the same records.
class ServicesOverStoreTest : public testing::StoreTest {
 protected:
  SqliteStore store() { return SqliteStore(pool()); }

  // Returns the id the service settled on, which differs from the given one when that was blank,
  // or an empty string after a failure.
  std::string create_relation(std::string company, std::string id, std::string name) {
    relations::Relation relation;
    relation.company_id = std::move(company);
    relation.id = std::move(id);
    relation.name = std::move(name);
    SqliteStore s = store();
    auto created = relations::create_relation(s.relations(), relation);
    EXPECT_TRUE(created) << created.error().display();
    return created.value_or("");
  }

  // The id, number and Paid status are there to be overruled by create_document. The relation
  // 000001 is the first id drawn for acme, so a test that wants the document accepted must create
  // a relation first.
  Invoice draft(DocKind kind) {
    Invoice invoice;
    invoice.company_id = "acme";
    invoice.id = "caller-id";
    invoice.kind = kind;
    invoice.number = "2025-0099";
    invoice.status = InvoiceStatus::Paid;
    invoice.relation_id = "000001";
    invoice.issue_date = *core::Date::parse("2025-04-01");
    invoice.lines = {invoicing::InvoiceLine{1, invoicing::LineType::Item, "Werk", "2", "uur",
                                            "50.00", invoicing::VatTreatment::Standard,
                                            std::nullopt, std::nullopt}};
    return invoice;
  }
};

TEST_F(ServicesOverStoreTest, RelationIdsAreDrawnPerCompany) {
  EXPECT_EQ(create_relation("acme", "", "Eerste"), "000001");
  // An id of only spaces counts as no id, so the next one is drawn, while a given id such as
  // "eigen" is kept.
  EXPECT_EQ(create_relation("acme", "  ", "Tweede"), "000002");
  EXPECT_EQ(create_relation("other", "", "Elders"), "000001");
  EXPECT_EQ(create_relation("acme", "eigen", "Eigen id"), "eigen");
  SqliteStore s = store();
  relations::Relation again;
  again.company_id = "acme";
  again.id = "eigen";
  again.name = "Dubbel";
  // The service reports a taken id as AlreadyExists, where a direct insert into the repository
  // gives a Storage error.
  auto duplicate = relations::create_relation(s.relations(), again);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().kind(), core::DomainError::Kind::AlreadyExists);
}

TEST_F(ServicesOverStoreTest, CreatedDocumentIsADraftWithoutNumber) {
  create_relation("acme", "", "Klant");
  SqliteStore s = store();
  const Invoice given = draft(DocKind::Quote);
  auto id = invoicing::create_document(s.invoices(), given);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_NE(*id, "caller-id");
  EXPECT_EQ(id->size(), 32u);

  auto loaded = invoicing::load_document(s.invoices(), "acme", *id);
  ASSERT_TRUE(loaded && *loaded);
  // The stored document must equal the given one except for three fields: a generated id, no
  // number and the Draft status.
  Invoice expected = given;
  expected.id = *id;
  expected.number.reset();
  expected.status = InvoiceStatus::Draft;
  EXPECT_EQ(**loaded, expected);

  // The id of a document in another company gives an empty result, not an error.
  auto foreign = invoicing::load_document(s.invoices(), "other", *id);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(foreign->has_value());

  // An invoice is added beside the quote so that the filter on kind has something to leave out.
  ASSERT_TRUE(invoicing::create_document(s.invoices(), draft(DocKind::Invoice)));
  auto quotes = invoicing::list_documents(s.invoices(), "acme", DocKind::Quote, std::nullopt);
  ASSERT_TRUE(quotes);
  ASSERT_EQ(quotes->size(), 1u);
  EXPECT_EQ(quotes->front().lines.size(), 1u);
}

TEST_F(ServicesOverStoreTest, DocumentForAMissingRelationIsRefused) {
  // No relation has been created here, so 000001 does not exist and the draft is refused. The
  // final count shows that no part of the document stayed behind in invoices.
  SqliteStore s = store();
  auto refused = invoicing::create_document(s.invoices(), draft(DocKind::Invoice));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Storage);
  EXPECT_EQ(refused.error().text(), "relation_id bestaat niet binnen deze company");
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
}

}  // namespace
}  // namespace brevano::storage
