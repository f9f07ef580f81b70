// The reminder letter: the letter's data object for the vexa engine, the
// built-in letter as read back from the PDF, and the vexa branch against a
// fake engine on 127.0.0.1.
#include "documents/dunning_letter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.hpp"
#include "document_samples.hpp"
#include "documents/vexa_templates.hpp"
#include "json/value.hpp"
#include "net/fake_receiver.hpp"
#include "pdf_test_support.hpp"
#include "storage/companies.hpp"
#include "storage/settings.hpp"
#include "storage/store_fixture.hpp"

namespace brevano::documents {
namespace {

using brevano::testing::FakeReceiver;
using testing::dec;

// Every field is filled, so a case only states what it changes. The amounts add up, 1234.50 + 15 +
// 1.06 = 1250.56, but the total is written as given: the case that drops costs and interest still
// expects 1250.56.
VexaLetterFields full_fields() {
  return {
      .sender = "Acme BV\nKade 4",
      .subject = "Herinnering",
      .customer_name = "Jansen",
      .customer_address = "Dorpsstraat 1, 1234 AB Ons Dorp",
      .letter_date = "2026-05-01",
      .invoice_number = "2026-0007",
      .invoice_date = "2026-03-15",
      .due_date = "2026-04-14",
      .iban = "NL91ABNA0417164300",
      .body = "Beste Jansen,\n\nDe factuur\nstaat open.",
      .outstanding = "1234.50",
      .costs = "15",
      .interest = "1.06",
      .total = "1250.56",
  };
}

// Compares the whole JSON text, so a member too many fails as surely as a missing one. The
// expected texts list their members in alphabetical order and must keep doing so when a member is
// added.
TEST(VexaLetterData, FieldsAndTheirConditions) {
  struct Case {
    std::string name;
    // A plain function pointer: the lambdas in the table convert to it only as long as they
    // capture nothing.
    void (*change)(VexaLetterFields&);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"everything", [](VexaLetterFields&) {},
       R"({"adres":"Dorpsstraat 1, 1234 AB Ons Dorp","afzender":"Acme BV\nKade 4",)"
       R"("alineas":[{"tekst":"Beste Jansen,"},{"tekst":"De factuur staat open."}],)"
       R"("datum":"2026-05-01","factuurdatum":"2026-03-15","factuurnummer":"2026-0007",)"
       R"("iban":"NL91ABNA0417164300","klant":"Jansen","kosten":"15","onderwerp":"Herinnering",)"
       R"("openstaand":"1234.50","rente":"1.06","totaal":"1250.56","vervaldatum":"2026-04-14"})"},
      {"blank optional texts are left out",
       [](VexaLetterFields& f) {
         // Nothing remains of this after trimming, so the member afzender disappears instead of
         // being written empty.
         f.sender = " \n ";
         f.customer_address = "  ";
         f.invoice_date = "";
         f.due_date = " ";
         f.iban = std::nullopt;
         // Splitting at the double line feed leaves two pieces of blanks; both are dropped, yet
         // alineas itself stays as an empty array.
         f.body = " \n\n \n";
         // Costs and interest are written only when above zero: 0.00 reads as an amount but is
         // not, and neither is the negative interest below.
         f.costs = "0.00";
         f.interest = "-5";
       },
       R"({"alineas":[],"datum":"2026-05-01","factuurnummer":"2026-0007","klant":"Jansen",)"
       R"("onderwerp":"Herinnering","openstaand":"1234.50","totaal":"1250.56"})"},
      {"the always-written ones stay even when empty",
       [](VexaLetterFields& f) {
         f = {};
         // Text that does not read as an amount counts as no costs; the exponent form 1e2 for the
         // interest is refused in the same way.
         f.costs = "abc";
         f.interest = "1e2";
       },
       R"({"alineas":[],"datum":"","factuurnummer":"","klant":"","onderwerp":"",)"
       R"("openstaand":"","totaal":""})"},
      {"amounts that read after trimming keep their blanks; the sender is trimmed",
       [](VexaLetterFields& f) {
         f = {};
         f.sender = "  Acme\nKade  ";
         // Trimming serves only to judge the amount, which is above zero; the member is then
         // written with its blanks, as the address is.
         f.costs = " 7.5 ";
         f.interest = "+0.01";
         f.customer_address = " Straat ";
       },
       R"({"adres":" Straat ","afzender":"Acme\nKade","alineas":[],"datum":"",)"
       R"("factuurnummer":"","klant":"","kosten":" 7.5 ","onderwerp":"","openstaand":"",)"
       R"("rente":"+0.01","totaal":""})"},
      {"paragraphs split at two line feeds only",
       [](VexaLetterFields& f) {
         f = {};
         // The four line feeds enclose an empty paragraph, which is dropped, and a single one
         // becomes a space. In the last part carriage returns keep the line feeds apart, so it
         // stays one paragraph.
         f.body = "Eerste\n\nTweede\nregel\n\n\n\nSlot\r\n\r\nzelfde";
       },
       R"({"alineas":[{"tekst":"Eerste"},{"tekst":"Tweede regel"},)"
       R"({"tekst":"Slot\r \r zelfde"}],"datum":"","factuurnummer":"","klant":"",)"
       R"("onderwerp":"","openstaand":"","totaal":""})"},
  };
  for (const auto& c : cases) {
    // A fresh set for each case, so that no change carries over into the next.
    auto fields = full_fields();
    c.change(fields);
    EXPECT_EQ(json::to_text(build_vexa_letter_data(fields)), c.expected) << c.name;
  }
}

// Holds one prepared reminder that the tests alter before rendering. The values are final ones:
// the letter is expected to show the outstanding amount, costs and total as they stand here.
class DunningLetterTest : public storage::testing::StoreTest {
 protected:
  void SetUp() override {
    // Has to come first, as the lines below already use the store through pool().
    StoreTest::SetUp();
    ASSERT_TRUE(storage::ensure_company(pool(), "acme", "Acme BV"));
    auto& invoice = prepared_.invoice;
    invoice.company_id = "acme";
    invoice.id = "doc1";
    invoice.number = "2026-0007";
    invoice.relation_id = "000001";
    invoice.issue_date = *core::Date::parse("2026-03-15");
    invoice.due_date = core::Date::parse("2026-04-14");
    relations::Relation customer;
    customer.id = "000001";
    customer.name = "Jansen";
    // The blank before the street returns in the address sent to the engine, while the one after
    // the city is trimmed there; the engine test expects exactly that.
    customer.street = " Dorpsstraat 1";
    customer.postal_code = "1234 AB";
    customer.city = "Ons Dorp ";
    prepared_.relation = customer;
    prepared_.lang = core::DocLang::En;
    prepared_.level.name = "Aanmaning";
    prepared_.level.ordinal = 2;
    prepared_.outstanding = dec("1234.50");
    // Costs first, then interest. The zero interest must leave no line in the letter, and the
    // total below is 1234.50 + 15 = 1249.50.
    prepared_.costs = {dec("15"), dec("0")};
    prepared_.total = dec("1249.50");
    prepared_.subject = "Reminder 2026-0007";
    prepared_.body = "Dear Jansen,\n\nPlease pay.";
  }

  // The company is passed apart from the invoice's own company_id, so a test can render the same
  // reminder for another company.
  core::Result<std::string> render(std::string_view company = "acme") {
    return render_dunning_letter(pool(), key_, logos_, company, prepared_);
  }

  // EXPECT is used because an ASSERT cannot return from a function with a result; after a failure
  // the empty text makes the caller's searches fail too.
  std::string text(std::string_view company = "acme") {
    const auto pdf = render(company);
    EXPECT_TRUE(pdf) << pdf.error().debug();
    return testing::PdfFile(pdf.value_or("")).text();
  }

  // The engine test encrypts its token with this same key, which render() passes on for reading it
  // back.
  auth::SecretKey key_{7};
  PreparedDunning prepared_;
  LogoCache logos_;
};

TEST_F(DunningLetterTest, BuiltInLetterShowsSenderAddresseeAndAmounts) {
  set("acme", "company_address", "  Kade 4 ");
  set("acme", "company_vat", " NL001 ");
  set("acme", "company_email", "   ");
  set("acme", "pdf_footer", "  Voet  ");
  // The settings above are stored with blanks around them, and the e-mail address is nothing but
  // blanks.
  const auto letter = text();
  for (const std::string& expected : std::vector<std::string>{
           "Acme BV", "Kade 4", "BTW: NL001", "Jansen", "Dorpsstraat 1", "1234 AB Ons Dorp",
           "Date: " + core::today_local().to_string(), "Subject: Reminder 2026-0007",
           "Dear Jansen,", "Please pay.", "Invoice 2026-0007 (due 2026-04-14)", "€ 1.234,50",
           "Collection costs", "€ 15,00", "€ 1.249,50", "Voet"}) {
    EXPECT_NE(letter.find(expected), std::string::npos) << expected << "\n" << letter;
  }
  // No interest line for zero interest; the country is never shown.
  EXPECT_EQ(letter.find("Interest"), std::string::npos);
  // Searching for the line end as well keeps the VAT number NL001 from matching.
  EXPECT_EQ(letter.find("NL\n"), std::string::npos);
}

TEST_F(DunningLetterTest, WithoutCompanyRowOrRelation) {
  // Without a relation there is no name or address, without a due date only the brackets remain,
  // and a company without a row is called "Mijn bedrijf".
  prepared_.relation.reset();
  prepared_.invoice.due_date.reset();
  prepared_.invoice.company_id = "nobody";
  const auto letter = text("nobody");
  EXPECT_NE(letter.find("Mijn bedrijf"), std::string::npos) << letter;
  // The relation id stands in for the missing relation's name.
  EXPECT_NE(letter.find("000001"), std::string::npos) << letter;
  EXPECT_EQ(letter.find("Dorpsstraat"), std::string::npos);
  EXPECT_NE(letter.find("Invoice 2026-0007 (due )"), std::string::npos) << letter;
}

// A store that cannot be read is an error of the letter as a whole, not a reason to print it
// without a logo.
TEST_F(DunningLetterTest, LogoReadFailureFailsTheLetter) {
  exec("DROP TABLE company_assets");
  const auto pdf = render();
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().kind(), core::DomainError::Kind::Storage);
}

TEST_F(DunningLetterTest, LettersDrawTheLogoTheCacheKeeps) {
  const std::string png = brevano::testing::make_png(200, 100);
  ASSERT_TRUE(storage::put_company_asset(pool(), "acme", "logo", "image/png",
                                         storage::Bytes(png.begin(), png.end())));
  // Two letters from one cache: prepared() must still be 1 afterwards, so the second one reused
  // the logo of the first.
  for (int i = 0; i < 2; ++i) {
    const auto pdf = render();
    ASSERT_TRUE(pdf) << pdf.error().debug();
    const auto images = testing::PdfFile(*pdf).images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 200);
  }
  EXPECT_EQ(logos_.prepared(), 1u);
}

class DunningLetterEngineTest : public DunningLetterTest {
 protected:
  void SetUp() override {
    DunningLetterTest::SetUp();
    set("default", "vexa_url", "http://127.0.0.1:" + std::to_string(engine_.port()) + "//");
    set("acme", "pdf_renderer", "vexa");
    // One answer is enough for a test that renders several times: the template test gets it four
    // times.
    engine_.script({{200, "vexa-letter", {}}});
  }
  // Built together with the fixture, before SetUp runs, so its port is known when the URL is
  // stored. That URL belongs to company "default" and reaches "acme" too; its trailing slashes do
  // not end up in the path.
  FakeReceiver engine_;
};

TEST_F(DunningLetterEngineTest, SendsTheLetterDataAndTemplate) {
  set("acme", "company_iban", " NL91 ");
  set("acme", "company_address", "Kade 4");
  // The token is stored encrypted, but the engine must receive it in plain form in its header.
  auto token = auth::encrypt_secret("t0ken", key_);
  ASSERT_TRUE(token);
  set("acme", "vexa_api_token", *token);
  const auto pdf = render();
  ASSERT_TRUE(pdf) << pdf.error().debug();
  // The engine's answer is returned byte for byte, without a check that it is a PDF.
  EXPECT_EQ(*pdf, "vexa-letter");
  const auto seen = engine_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/render");
  EXPECT_EQ(seen[0].header("X-API-Token"), "t0ken");
  const auto body = json::parse(seen[0].body);
  ASSERT_TRUE(body);
  // No template is stored for "acme" here, so the built-in one goes out.
  EXPECT_EQ(json::to_text(*body->find("template")), json::to_text(builtin_dunning_template()));
  EXPECT_EQ(*body->find("to")->as_string(), "pdf-ua");
  // The IBAN member as stored; the letterhead line trimmed; exact amounts.
  EXPECT_EQ(
      json::to_text(*body->find("data")),
      R"({"adres":" Dorpsstraat 1, 1234 AB Ons Dorp","afzender":"Acme BV\nKade 4\nIBAN: NL91",)"
      R"("alineas":[{"tekst":"Dear Jansen,"},{"tekst":"Please pay."}],"datum":")" +
          core::today_local().to_string() +
          R"(","factuurdatum":"2026-03-15","factuurnummer":"2026-0007","iban":" NL91 ",)"
          R"("klant":"Jansen","kosten":"15","onderwerp":"Reminder 2026-0007",)"
          R"("openstaand":"1234.50","totaal":"1249.50","vervaldatum":"2026-04-14"})");
}

// Whatever parses as JSON is sent as it is, even an array or a bare number; text that does not
// parse gives way to the built-in template.
TEST_F(DunningLetterEngineTest, TheCompanysOwnTemplateWhenItIsJson) {
  struct Case {
    std::string stored;
    std::string sent;
  };
  const std::string builtin = json::to_text(builtin_dunning_template());
  const std::vector<Case> cases = {
      {"[1,2]", "[1,2]"},
      {"42", "42"},
      {"{broken", builtin},
  };
  for (const auto& c : cases) {
    const storage::Bytes data(c.stored.begin(), c.stored.end());
    // Each pass stores under the same name and so replaces the template of the pass before.
    ASSERT_TRUE(storage::put_company_asset(pool(), "acme", "dunning_template", "text/plain", data));
    ASSERT_TRUE(render());
    // The receiver keeps all requests of the test; the last one belongs to the render just done.
    const auto body = json::parse(engine_.requests().back().body);
    ASSERT_TRUE(body);
    EXPECT_EQ(json::to_text(*body->find("template")), c.sent) << c.stored;
  }
  // Another company's template is not used.
  set("other", "pdf_renderer", "vexa");
  ASSERT_TRUE(render("other"));
  EXPECT_EQ(json::to_text(*json::parse(engine_.requests().back().body)->find("template")), builtin);
}

TEST_F(DunningLetterEngineTest, EngineErrorsComeBackWithoutBuiltInFallback) {
  // Replaces the answer scripted in SetUp, which was not used yet, so the first render already
  // meets the 500.
  engine_.script({{500, "kapot", {}}});
  auto pdf = render();
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error(), core::DomainError::validation("error.vexa.failed"));
  set("acme", "vexa_url", "");
  // The company's own empty URL wins over the one of "default", so no engine is left to call, and
  // the built-in letter does not step in.
  pdf = render();
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error(), core::DomainError::validation("error.vexa.unreachable"));
}

}  // namespace
}  // namespace brevano::documents
