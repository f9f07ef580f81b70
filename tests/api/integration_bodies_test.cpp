// The integration API's bodies read on their own: defaults, the array
// forms with their required positions, and what each refuses.
#include "api/integration/bodies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_refusal.hpp"

namespace brevano::api {
namespace {

using testing::refusal;

// Feeds JSON text to json::decode and checks both outcomes. The first test leaves fields out of
// objects or cuts arrays short and reads the decoded members. The second compares the exact
// wording of each refusal, obtained through the refusal helper. No server or database takes part,
// so the checks do not depend on each other.
TEST(IntegrationBodies, Defaults) {
  const auto sale =
      json::decode<SaleBody>(R"({"external_ref":"S","customer":{},"lines":[],"currency":"USD"})");
  ASSERT_TRUE(sale);
  EXPECT_EQ(sale->kind, std::nullopt);
  EXPECT_FALSE(sale->prices_include_vat);
  EXPECT_TRUE(sale->finalize);
  EXPECT_FALSE(sale->paid);
  EXPECT_FALSE(sale->email);
  EXPECT_EQ(sale->customer.name, std::nullopt);

  // The array form reaches the same defaults.
  const auto short_sale = json::decode<SaleBody>(R"(["S",null,{},null,null,null,false,[]])");
  // The array ends with its lines at index 7 of 11 positions. The finalize flag lies in the part
  // left off and so becomes true; a written null would be refused instead.
  ASSERT_TRUE(short_sale);
  EXPECT_TRUE(short_sale->finalize);
  const auto customer = json::decode<CustomerRef>(R"(["000001"])");
  ASSERT_TRUE(customer);
  EXPECT_EQ(customer->relation_id, "000001");

  for (const char* text :
       {R"({"register":"1","external_ref":"a","description":"x"})", R"(["1","a","x"])"}) {
    const auto line = json::decode<PosTxBody>(text);
    ASSERT_TRUE(line) << text;
    EXPECT_EQ(line->quantity, "1");
    EXPECT_EQ(line->unit_price, "0");
    EXPECT_EQ(line->vat, std::nullopt);
    EXPECT_EQ(line->business_day, std::nullopt);
  }
  // A till close counts its prices as including VAT unless told otherwise, the opposite of the
  // sale's default above.
  const auto close = json::decode<PosCloseBody>(R"({"register":"1"})");
  ASSERT_TRUE(close);
  EXPECT_TRUE(close->prices_include_vat);

  // The catalogue's flag is spelled apart from the sale's.
  const auto item = json::decode<CatalogBody>(
      R"({"external_ref":"P","description":"x","prices_include_vat":true})");
  // The key sent here is no field of CatalogBody. Decoding skips it instead of refusing it, so the
  // item's own flag keeps its default.
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->price_includes_vat);
  EXPECT_EQ(item->unit_price, "0");
  EXPECT_EQ(item->vat, invoicing::VatTreatment::Standard);

  // No field of an order is required, so even an empty object or array decodes.
  for (const char* text : {"{}", "[]"}) {
    const auto order = json::decode<InvoiceOrderBody>(text);
    ASSERT_TRUE(order) << text;
    EXPECT_FALSE(order->paid);
    EXPECT_FALSE(order->email);
  }
}

TEST(IntegrationBodies, Refusals) {
  struct Case {
    std::string text, message;
  };
  // The length in an array's refusal is the index of the first required position that is absent,
  // not the size of the array. One element "S" gives 2, because index 1 may be left out and the
  // customer at index 2 may not; with the customer present the count runs on to the lines at 7.
  const std::vector<Case> sale = {
      {"{}", "missing field `external_ref`"},
      {R"({"external_ref":"S"})", "missing field `customer`"},
      {R"({"external_ref":"S","customer":null,"lines":[]})",
       "invalid type: null, expected struct CustomerRef"},
      {R"({"external_ref":"S","customer":{},"lines":[],"finalize":null})",
       "invalid type: null, expected a boolean"},
      {R"({"external_ref":"S","external_ref":"S","customer":{},"lines":[]})",
       "duplicate field `external_ref`"},
      {"[]", "invalid length 0, expected struct SaleBody with 11 elements"},
      {R"(["S"])", "invalid length 2, expected struct SaleBody with 11 elements"},
      {R"(["S",null,{}])", "invalid length 7, expected struct SaleBody with 11 elements"},
      {"true", "invalid type: boolean `true`, expected struct SaleBody"},
  };
  for (const auto& c : sale) EXPECT_EQ(refusal<SaleBody>(c.text), c.message) << c.text;
  const std::vector<Case> till = {
      {R"(["1","a"])", "invalid length 2, expected struct PosTxBody with 7 elements"},
      {R"({"register":"1","external_ref":"a","description":"x","quantity":null})",
       "invalid type: null, expected a string"},
  };
  for (const auto& c : till) EXPECT_EQ(refusal<PosTxBody>(c.text), c.message) << c.text;
  EXPECT_EQ(refusal<PosCloseBody>("[]"),
            "invalid length 0, expected struct PosCloseBody with 3 elements");
  EXPECT_EQ(refusal<RelationBody>("{}"), "missing field `external_ref`");
  EXPECT_EQ(refusal<RelationBody>("[]"),
            "invalid length 0, expected struct RelationBody with 12 elements");
  EXPECT_EQ(refusal<CatalogBody>(R"({"external_ref":"P"})"), "missing field `description`");
}

}  // namespace
}  // namespace brevano::api
