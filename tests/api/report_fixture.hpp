// A seeded company for the report, dashboard and export tests: documents
// written straight to the store, each created one second after the one
// before (so the store's newest-first order is fixed), with the lines,
// payments and relations a test names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_fixture.hpp"
#include "storage/payments.hpp"

namespace brevano::api::testing {

// One item line: `quantity` x `price` at `vat`.
inline invoicing::InvoiceLine item(std::string quantity, std::string price,
                                   invoicing::VatTreatment vat = invoicing::VatTreatment::Standard,
                                   std::optional<std::string> discount = std::nullopt) {
  invoicing::InvoiceLine line;
  line.description = "Werk";
  line.quantity = std::move(quantity);
  line.unit_price = std::move(price);
  line.vat = vat;
  line.discount_pct = std::move(discount);
  return line;
}

inline invoicing::InvoiceLine text_line(invoicing::VatTreatment vat) {
  invoicing::InvoiceLine line;
  line.line_type = invoicing::LineType::Text;
  line.description = "Kop";
  line.quantity = "0";
  line.unit_price = "0";
  line.vat = vat;
  return line;
}

// Every member has a default, so a test names only what it needs.
struct Seed {
  std::string id = {};
  invoicing::DocKind kind = invoicing::DocKind::Invoice;
  std::optional<std::string> number = std::nullopt;
  std::string issue = "2024-02-10";
  std::optional<std::string> due = std::nullopt;
  std::vector<invoicing::InvoiceLine> lines = {item("1", "100.00")};
  std::string relation = "000001";
  std::optional<std::string> oss_country = std::nullopt;
  invoicing::InvoiceStatus status = invoicing::InvoiceStatus::Sent;
  std::optional<std::string> discount = std::nullopt;
  bool prices_include_vat = false;
};

class ReportTest : public ApiTest {
 protected:
  // Stores the document in `company`; each seeded document is created one
  // second after the previous one.
  void seed(const Seed& s, std::string_view company = "default") {
    invoicing::Invoice document;
    document.company_id = company;
    document.id = s.id;
    document.kind = s.kind;
    document.number = s.number;
    document.relation_id = s.relation;
    document.issue_date = *core::Date::parse(s.issue);
    if (s.due) document.due_date = *core::Date::parse(*s.due);
    document.oss_country = s.oss_country;
    document.status = s.status;
    document.discount_pct = s.discount;
    document.prices_include_vat = s.prices_include_vat;
    document.lines = s.lines;
    for (std::size_t i = 0; i < document.lines.size(); ++i) {
      document.lines[i].line_nr = static_cast<std::int64_t>(i) + 1;
    }
    add_document(document);
    ++created_;
    auto dated = pool_->execute(
        "UPDATE invoices SET created_at = datetime('2024-01-01', ?3 || ' seconds') WHERE "
        "company_id = ?1 AND id = ?2",
        company, s.id, std::to_string(created_));
    ASSERT_TRUE(dated) << dated.error().display();
  }

  void pay(std::string_view document, std::string_view amount,
           std::string_view company = "default") {
    auto paid = storage::record_payment(*pool_, company, document, amount, "2024-01-01", "bank",
                                        std::nullopt);
    ASSERT_TRUE(paid) << paid.error().display();
  }

  // A relation with a country and VAT number.
  void customer(std::string_view id, std::string_view name, std::string_view country = "NL",
                std::optional<std::string> tax_ident = std::nullopt,
                std::string_view company = "default") {
    auto relation = relation_of(company, id, name);
    relation.country = country;
    relation.tax_ident = std::move(tax_ident);
    add_relation(relation);
  }

  // Signed in as the clerk; today fixed at `today` unless a test set it.
  void open_on(std::string_view today) {
    if (!today_) today_ = core::Date::parse(today);
    start_signed_in();
  }

  Answer report(std::string_view path) { return get(path, clerk_); }

  int created_ = 0;
};

}  // namespace brevano::api::testing
