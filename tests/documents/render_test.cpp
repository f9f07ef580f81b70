// The render entry: what the built-in layout is given for a document (its
// view and style, from the document, its gathered data and the company's
// settings), which engine the setting `pdf_renderer` chooses, and the vexa
// branch against a fake engine on 127.0.0.1.
#include "documents/render.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document_samples.hpp"
#include "documents/vexa_templates.hpp"
#include "net/closed_port.hpp"
#include "net/fake_receiver.hpp"
#include "storage/companies.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"
#include "storage/store_fixture.hpp"
#include "support/images.hpp"

namespace brevano::documents {
namespace {

using brevano::testing::FakeReceiver;
using core::Decimal;
using invoicing::InvoiceLine;
using invoicing::LineType;
using invoicing::VatTreatment;
using testing::dec;

// Quantity and price go in as texts, so a test can pass ones with spaces, an exponent or no number
// at all. The line type is left at its default, which the renderer treats as an item.
InvoiceLine item(std::string quantity, std::string price,
                 VatTreatment vat = VatTreatment::Standard) {
  InvoiceLine line;
  line.description = "Advies";
  line.quantity = std::move(quantity);
  line.unit_price = std::move(price);
  line.vat = vat;
  return line;
}

// Neither the empty quantity nor "n.v.t." is a number, so a renderer that read text lines the way
// it reads items would be caught by the tests using this line.
InvoiceLine text_line(VatTreatment vat = VatTreatment::Standard) {
  InvoiceLine line;
  line.line_type = LineType::Text;
  line.description = "Fase 2";
  line.quantity = "";
  line.unit_price = "n.v.t.";
  line.vat = vat;
  return line;
}

// Gives each test a stored company and customer, an unstored document and hand-made gathered data.
// `prepare()` passes that data straight to the built-in layout's preparation, while `render()`
// takes the full entry, which is not handed `data_`. A change to `data_` therefore shows only
// through `prepare()`.
class RenderTest : public storage::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(storage::ensure_company(pool(), "acme", "Acme BV"));
    relations::Relation customer;
    customer.company_id = "acme";
    customer.id = "000001";
    customer.name = "Jansen";
    customer.street = "Dorpsstraat 1";
    customer.postal_code = "1234 AB";
    customer.city = "Ons Dorp";
    // German here and French in `data_`, so a test can tell which of the two languages the view
    // took.
    customer.lang = core::DocLang::De;
    storage::SqliteRelationRepository relations(pool());
    ASSERT_TRUE(relations.insert(customer));

    // The document lives only in memory; its relation id has to match the customer stored above
    // for a lookup to find the name and address.
    document_.company_id = "acme";
    document_.id = "doc1";
    document_.relation_id = "000001";
    document_.issue_date = *core::Date::parse("2026-03-15");
    document_.lines = {item("2", "50")};

    data_.supplier_name = "Acme BV";
    data_.supplier_lines = {"Kade 4", "IBAN: NL91"};
    data_.customer_name = "Jansen";
    data_.customer_lines = {"Dorpsstraat 1", "1234 AB Ons Dorp"};
    // These agree with the one line of the document: 2 x 50 = 100.00 net, 21% of it is 21.00,
    // together 121.00. They are fixed values and do not follow when a test changes the lines.
    data_.totals.net = dec("100.00");
    data_.totals.vat = dec("21.00");
    data_.totals.gross = dec("121.00");
    data_.lang = core::DocLang::Fr;
  }

  // A logo written as the logo routes write it: stored through the cache,
  // which is handed what the file makes.
  void put_logo(std::string_view company, const std::string& file) {
    // A file that `prepare_logo` refuses fails here, so this helper can store only logos that
    // decode and keep within the limits. The assertion leaves the helper, not the test that called
    // it.
    const auto logo = prepare_logo(file);
    ASSERT_TRUE(logo) << logo.error().debug();
    ASSERT_TRUE(logos_->replace(company, logo->image, [&] {
      return storage::put_company_asset(pool(), company, "logo", "image/png",
                                        storage::Bytes(file.begin(), file.end()));
    }));
  }

  // A logo stored before uploads were held to what they are now: written
  // directly, and the renders' cache made afresh, as after a restart.
  void put_logo_stored_before(std::string_view company, const std::string& file) {
    ASSERT_TRUE(storage::put_company_asset(pool(), company, "logo", "image/png",
                                           storage::Bytes(file.begin(), file.end())));
    // The write above went past the cache, so a cache that already held a logo for this company,
    // or the lack of one, could still answer with that. A new one has to read the store.
    logos_ = std::make_unique<LogoCache>();
  }

  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. On failure the
  // test is marked failed and goes on with an empty input.
  BuiltinPdfInput prepare() {
    auto input = prepare_builtin_pdf(pool(), *logos_, "acme", document_, data_);
    EXPECT_TRUE(input) << input.error().debug();
    return input.value_or(BuiltinPdfInput{});
  }

  // Returns the result unopened, so that tests can look at the error as well as at the bytes.
  core::Result<std::string> render() {
    return render_invoice_document(pool(), key_, *logos_, "acme", document_);
  }

  // The token test encrypts with this key and `render()` passes the same one on; with two
  // different keys the stored token could not be read back.
  auth::SecretKey key_{7};
  invoicing::Invoice document_;
  DocumentView data_;
  // Held by pointer so that a test can swap in an empty cache; otherwise all renders of one test
  // share it, which the decode count relies on.
  std::unique_ptr<LogoCache> logos_ = std::make_unique<LogoCache>();
};

// The reference keeps its outer spaces and the amounts come from the gathered totals, so the view
// is a plain carrying over and not a second calculation or clean-up.
TEST_F(RenderTest, ViewCarriesTheDocumentAndItsDataAsGiven) {
  document_.number = "2026-0007";
  document_.due_date = core::Date::parse("2026-04-14");
  document_.reference = " PO 12 ";
  document_.currency = "USD";
  document_.kind = invoicing::DocKind::CreditNote;
  const auto view = prepare().view;
  EXPECT_EQ(view.number, "2026-0007");
  EXPECT_EQ(view.issue_date, "2026-03-15");
  EXPECT_EQ(view.due_date, "2026-04-14");
  EXPECT_EQ(view.reference, " PO 12 ");
  EXPECT_EQ(view.currency, "USD");
  EXPECT_EQ(view.kind, invoicing::DocKind::CreditNote);
  EXPECT_EQ(view.company_name, "Acme BV");
  EXPECT_EQ(view.company_lines, data_.supplier_lines);
  EXPECT_EQ(view.relation_name, "Jansen");
  EXPECT_EQ(view.relation_lines, data_.customer_lines);
  EXPECT_EQ(view.lang, core::DocLang::Fr) << "the gathered language, not the relation's";
  EXPECT_TRUE(view.net.identical(dec("100.00")));
  EXPECT_TRUE(view.vat.identical(dec("21.00")));
  EXPECT_TRUE(view.gross.identical(dec("121.00")));
}

// Only an absent number becomes "CONCEPT"; an empty one stays empty. The reference likewise keeps
// absent and empty apart. No due date is set by the fixture, so the view has none in either case.
TEST_F(RenderTest, NumberDueDateAndReferenceWhenAbsentOrEmpty) {
  struct Case {
    std::optional<std::string> number;
    std::optional<std::string> reference;
    std::string shown_number;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "CONCEPT"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    document_.number = c.number;
    document_.reference = c.reference;
    const auto view = prepare().view;
    EXPECT_EQ(view.number, c.shown_number);
    EXPECT_EQ(view.reference, c.reference);
    EXPECT_EQ(view.due_date, std::nullopt);
  }
}

// Texts such as " 2" are shown as stored, while price and amount are parsed values. The four lines
// cover an item with a unit, a text line, a discounted item and an exempt item.
TEST_F(RenderTest, LinesShowStoredTextsParsedPriceAndRoundedNetAmount) {
  auto with_unit = item(" 2", " 7.505 ");
  with_unit.unit = "uur";
  auto discounted = item("3", "1e1");
  discounted.discount_pct = "10";
  document_.lines = {with_unit, text_line(), discounted, item("1", "100", VatTreatment::Exempt)};
  document_.oss_country = "DE";
  const auto view = prepare().view;
  ASSERT_EQ(view.lines.size(), 4u);

  EXPECT_FALSE(view.lines[0].is_text);
  EXPECT_EQ(view.lines[0].description, "Advies");
  EXPECT_EQ(view.lines[0].quantity, " 2");
  EXPECT_EQ(view.lines[0].unit, "uur");
  EXPECT_TRUE(view.lines[0].unit_price.identical(dec("7.505")));
  // 2 x 7.505 = 15.010, shown as 15.01; the spaces around the stored price do not hinder its
  // reading.
  EXPECT_TRUE(view.lines[0].amount.identical(dec("15.01")));
  EXPECT_EQ(view.lines[0].vat_label, "19%") << "the OSS country's rate";

  EXPECT_TRUE(view.lines[1].is_text);
  EXPECT_EQ(view.lines[1].description, "Fase 2");
  EXPECT_EQ(view.lines[1].unit, std::nullopt);
  EXPECT_TRUE(view.lines[1].unit_price.is_zero()) << "a price that is no number shows 0";
  EXPECT_TRUE(view.lines[1].amount.is_zero());

  // "1e1" is read as 10. The amount is 3 x 10 = 30 less the line's 10%, so 27, while the unit
  // price stays undiscounted.
  EXPECT_EQ(view.lines[2].unit_price, dec("10"));
  EXPECT_EQ(view.lines[2].amount, dec("27.00"));
  // An exempt line keeps its own label even though the document has an OSS country with a rate.
  EXPECT_EQ(view.lines[3].vat_label, "vrij");
}

// The text line stands first with its own unreadable quantity and price, yet the error is the
// item's. Both the preparation and the full entry must pass that same error on.
TEST_F(RenderTest, UnreadableItemLineFailsTheRenderingTextLinesNever) {
  document_.lines = {text_line(), item("abc", "1")};
  const auto input = prepare_builtin_pdf(pool(), *logos_, "acme", document_, data_);
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().text(), "error.invoice.invalid_quantity");

  const auto rendered = render();
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().text(), "error.invoice.invalid_quantity");
}

// Label and amount are decided separately. " 10 " is trimmed for the label and takes 10% of 2 x 50
// = 100, so 10.00. A blank percentage gives neither, while "0" and "veel" give a label but no
// amount.
TEST_F(RenderTest, DiscountLabelAndAmount) {
  struct Case {
    std::optional<std::string> pct;
    std::optional<std::string> label;
    std::optional<std::string> discount;
  };
  const Case cases[] = {
      {" 10 ", "Korting (10%)", "10.00"},        {std::nullopt, std::nullopt, std::nullopt},
      {"  ", std::nullopt, std::nullopt},        {"0", "Korting (0%)", std::nullopt},
      {"veel", "Korting (veel%)", std::nullopt},
  };
  // The expected labels say "Korting" although the language is English: the view's label does not
  // follow the document's language.
  data_.lang = core::DocLang::En;
  for (const auto& c : cases) {
    document_.discount_pct = c.pct;
    const auto view = prepare().view;
    EXPECT_EQ(view.discount_label, c.label) << c.pct.value_or("<none>");
    if (c.discount) {
      ASSERT_TRUE(view.discount);
      EXPECT_EQ(*view.discount, dec(*c.discount));
    } else {
      EXPECT_EQ(view.discount, std::nullopt) << c.pct.value_or("<none>");
    }
  }
}

// One reverse-charged item among others is enough. A text line carrying the same treatment does
// not count, and a document without lines has no reverse charge.
TEST_F(RenderTest, ReverseChargeOnlyForItemLines) {
  struct Case {
    std::vector<InvoiceLine> lines;
    bool reverse_charge;
  };
  const Case cases[] = {
      {{item("1", "1"), item("1", "1", VatTreatment::Reverse)}, true},
      {{item("1", "1"), text_line(VatTreatment::Reverse)}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    document_.lines = c.lines;
    EXPECT_EQ(prepare().view.reverse_charge, c.reverse_charge);
  }
}

// Case and spaces both matter: "TRUE" and " true" leave the flag off.
TEST_F(RenderTest, KorFlagOnlyForTheExactText) {
  struct Case {
    std::optional<std::string> value;
    bool kor;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"true", true}, {"TRUE", false}, {" true", false},
      {"true ", false},      {"1", false},   {"", false},
  };
  // The unset case has to run first, because a value stored by one case stays for the next until
  // it is overwritten.
  for (const auto& c : cases) {
    if (c.value) set("acme", "kor", *c.value);
    EXPECT_EQ(prepare().view.kor, c.kor) << c.value.value_or("<unset>");
  }
}

TEST_F(RenderTest, StyleFromTheCompanySettingsWithTheirDefaults) {
  // Read before this test stores any setting, so these are the defaults of the layout itself.
  auto style = prepare().style;
  EXPECT_EQ(style.layout, PdfLayout::Modern);
  EXPECT_EQ(style.accent, (Rgb{37, 99, 235}));
  EXPECT_EQ(style.footer, std::nullopt);
  EXPECT_EQ(style.logo, nullptr);

  struct Case {
    std::string footer;
    std::optional<std::string> shown;
  };
  // A footer of white space counts as none, but one with content keeps its outer spaces.
  const Case footers[] = {{"   ", std::nullopt}, {"  Dank u  ", "  Dank u  "}};
  for (const auto& c : footers) {
    set("acme", "pdf_footer", c.footer);
    EXPECT_EQ(prepare().style.footer, c.shown);
  }

  set("default", "pdf_layout", " Classic ");
  set("acme", "pdf_accent_color", "#ff8000");
  put_logo("acme", brevano::testing::make_png(20, 10));
  put_logo("default", brevano::testing::make_png(30, 30));
  style = prepare().style;
  // Acme has no layout of its own, so the default company's applies, with its spaces and capital
  // ignored. The accent is acme's: ff, 80 and 00 are 255, 128 and 0.
  EXPECT_EQ(style.layout, PdfLayout::Klassiek);
  EXPECT_EQ(style.accent, (Rgb{255, 128, 0}));
  ASSERT_TRUE(style.logo);
  // 20 is the width of acme's own logo; the default company's is 30 wide.
  EXPECT_EQ(style.logo->width, 20u);

  // The deletion also goes through the cache, with a null image in place of a new one, so the next
  // render does not draw the logo it held.
  ASSERT_TRUE(logos_->replace(
      "acme", nullptr, [&] { return storage::delete_company_asset(pool(), "acme", "logo"); }));
  EXPECT_EQ(prepare().style.logo, nullptr) << "no fallback to the default company's logo";
}

// A logo stored with more pixels than the cap, or one that would weigh far
// more than its file, as the upload would refuse either, is left out of
// the PDF like one that does not decode.
TEST_F(RenderTest, AStoredLogoOverThePixelCapOrTooHeavyIsLeftOut) {
  struct Case {
    const char* name;
    std::string png;
    bool drawn;
  };
  // 2,000 x 2,000 is 4,000,000 pixels, exactly the cap, and one more row makes 4,002,000. The
  // third has only 640,000 pixels, so it is its weight and not its size that keeps it out.
  const Case cases[] = {
      {"at the cap", brevano::testing::make_png(2'000, 2'000), true},
      {"one row over the cap", brevano::testing::make_png(2'000, 2'001), false},
      {"far heavier than its file", brevano::testing::adam7_rising_rows_png(800, 800, 800), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored directly because `put_logo` would fail on the refused files; the fresh cache also
    // keeps the previous case's logo out of this render.
    put_logo_stored_before("acme", c.png);
    const auto pdf = render();
    // A logo that is left out must not fail the document: every case renders, and only the image
    // object in the PDF differs.
    ASSERT_TRUE(pdf) << pdf.error().debug();
    EXPECT_EQ(pdf->find("/Subtype /Image") != std::string::npos, c.drawn);
  }
}

// A stored logo is decoded by the first render for every render after; a
// logo written since is drawn as its write handed it, decoded by none.
TEST_F(RenderTest, ALogoIsDecodedOnceForEveryRenderAfter) {
  put_logo_stored_before("acme", brevano::testing::make_png(200, 100));
  for (int i = 0; i < 3; ++i) {
    const auto pdf = render();
    ASSERT_TRUE(pdf) << pdf.error().debug();
    EXPECT_NE(pdf->find("/Subtype /Image /Width 200 /Height 100 "), std::string::npos);
  }
  // Three renders, one decode: the second and third took the image from the cache.
  EXPECT_EQ(logos_->prepared(), 1u);

  put_logo("acme", brevano::testing::make_png(40, 80));
  const auto pdf = render();
  ASSERT_TRUE(pdf) << pdf.error().debug();
  EXPECT_NE(pdf->find("/Subtype /Image /Width 40 /Height 80 "), std::string::npos);
  // Still 1 after a render of the new logo, since `put_logo` handed the cache an image it had
  // prepared itself.
  EXPECT_EQ(logos_->prepared(), 1u);
}

// Adds a fake engine whose address is stored for the default company, so acme reaches it by
// fallback. Its answer is deliberately no PDF, which tells it apart from the built-in layout's
// "%PDF-". The setting `pdf_renderer` is left to each test.
class RenderEngineTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    set("default", "vexa_url", "http://127.0.0.1:" + std::to_string(engine_.port()) + "/");
    engine_.script({{200, "vexa-pdf", {}}});
  }
  FakeReceiver engine_;
};

TEST_F(RenderEngineTest, OnlyTheExactWordVexaChoosesTheEngine) {
  struct Case {
    std::optional<std::string> renderer;
    bool engine;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"vexa", true}, {" vexa", false}, {"VEXA", false},
      {"builtin", false},    {"", false},    {"pdf", false},
  };
  // The fake engine keeps all requests seen so far, so each case compares with a running count: it
  // rises for "vexa" and must stand still for every other value.
  std::size_t calls = 0;
  for (const auto& c : cases) {
    if (c.renderer) set("acme", "pdf_renderer", *c.renderer);
    const auto bytes = render();
    ASSERT_TRUE(bytes) << bytes.error().debug();
    if (c.engine) ++calls;
    EXPECT_EQ(engine_.requests().size(), calls) << c.renderer.value_or("<unset>");
    if (c.engine) {
      EXPECT_EQ(*bytes, "vexa-pdf");
    } else {
      EXPECT_TRUE(bytes->starts_with("%PDF-")) << c.renderer.value_or("<unset>");
    }
  }
}

TEST_F(RenderEngineTest, VexaBranchSendsTheKindsTemplateAndTheDocumentData) {
  set("acme", "pdf_renderer", "vexa");
  // The token is stored encrypted and with spaces around it; the header checked below must carry
  // it decrypted and trimmed.
  auto token = auth::encrypt_secret(" t0ken ", key_);
  ASSERT_TRUE(token);
  set("acme", "vexa_api_token", *token);
  set("acme", "company_iban", "NL91ABNA0417164300");
  document_.kind = invoicing::DocKind::Order;
  document_.lines = {item("2", "50")};
  ASSERT_TRUE(render());

  const auto seen = engine_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The configured address ends in a slash, which must not be doubled in the path.
  EXPECT_EQ(seen[0].path, "/render");
  EXPECT_EQ(seen[0].header("X-API-Token"), "t0ken");
  const auto body = json::parse(seen[0].body);
  ASSERT_TRUE(body);
  // An order has no template of its own here: it is sent with the one for quotes.
  EXPECT_EQ(json::to_text(*body->find("template")),
            json::to_text(builtin_vexa_template(invoicing::DocKind::Quote)));
  EXPECT_EQ(*body->find("to")->as_string(), "pdf-ua");
  // Compared as text, so key order and number format count too: amounts appear as "100" and not
  // "100.00", and the missing number is sent as "CONCEPT". The VAT is 21% of 2 x 50.
  EXPECT_EQ(
      json::to_text(*body->find("data")),
      R"({"adres":"Dorpsstraat 1, 1234 AB Ons Dorp","btw":"21","datum":"2026-03-15",)"
      R"("factuurnummer":"CONCEPT","iban":"NL91ABNA0417164300","klant":"Jansen","regels":[)"
      R"({"aantal":"2","bedrag":"100","omschrijving":"Advies","stukprijs":"50","type":"regel"}],)"
      R"("status":"open","subtotaal":"100","totaal":"121"})");
}

TEST_F(RenderEngineTest, EngineFailuresComeBackWithoutABuiltInFallback) {
  set("acme", "pdf_renderer", "vexa");
  // The engine answers, but with an error status; this is told apart from an engine that cannot be
  // reached, tested next.
  engine_.script({{503, "busy", {}}});
  auto bytes = render();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text(), "error.vexa.failed");

  // Nothing listens on this port, so the connection itself fails. Stored for acme, the address
  // takes precedence over the default company's working one.
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(brevano::testing::closed_loopback_port());
  set("acme", "vexa_url", closed);
  bytes = render();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind(), core::DomainError::Kind::Validation);
  EXPECT_EQ(bytes.error().text(), "error.vexa.unreachable");
}

// The gathered data must be loaded anew, since `data_` still holds the customer's name and
// address. With the row gone, the relation id stands in for the name and the language falls back
// to Dutch.
TEST_F(RenderTest, DeletedCustomerRendersWithItsIdAndDutchLabels) {
  exec("DELETE FROM relations WHERE id = '000001'");
  auto data = load_document_data(pool(), "acme", document_);
  ASSERT_TRUE(data) << data.error().debug();
  auto input = prepare_builtin_pdf(pool(), *logos_, "acme", document_, *data);
  ASSERT_TRUE(input) << input.error().debug();
  EXPECT_EQ(input->view.relation_name, "000001");
  EXPECT_TRUE(input->view.relation_lines.empty());
  EXPECT_EQ(input->view.lang, core::DocLang::Nl);

  const auto bytes = render();
  ASSERT_TRUE(bytes) << bytes.error().debug();
  EXPECT_TRUE(bytes->starts_with("%PDF-"));
}

// Loads the data after clearing the lines, because the fixture's totals would still say 121.00.
TEST_F(RenderTest, DocumentWithoutLinesHasAnEmptyTableAndZeroTotals) {
  document_.lines.clear();
  auto data = load_document_data(pool(), "acme", document_);
  ASSERT_TRUE(data);
  const auto input = prepare_builtin_pdf(pool(), *logos_, "acme", document_, *data);
  ASSERT_TRUE(input);
  EXPECT_TRUE(input->view.lines.empty());
  EXPECT_TRUE(input->view.gross.is_zero());
  EXPECT_TRUE(input->view.net.is_zero());
}

}  // namespace
}  // namespace brevano::documents
