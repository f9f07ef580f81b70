// The document action bodies and the document queries, read on their own.
#include "api/invoices/bodies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_refusal.hpp"
#include "json/query.hpp"

namespace brevano::api {
namespace {

using testing::refusal;

// Decodes JSON texts and query strings straight into the request structs, without a server, and
// compares the fields or the exact refusal message. A body may be an object or an array whose
// elements follow the field order. Decoding settles shape and presence only: texts such as amounts
// and dates come through unchanged, whether or not they make sense.
TEST(ActionBodies, PreviewReadsFromNothing) {
  // An empty array is accepted as well as an empty object, since each field of this body has a
  // default.
  for (const char* text : {"{}", "[]"}) {
    const auto body = json::decode<PreviewBody>(text);
    ASSERT_TRUE(body) << text;
    EXPECT_FALSE(body->prices_include_vat);
    EXPECT_EQ(body->discount_pct, std::nullopt);
    EXPECT_EQ(body->oss_country, std::nullopt);
    EXPECT_TRUE(body->lines.empty());
  }
  // The default applies to an absent `lines`, not to an explicit null.
  EXPECT_EQ(refusal<PreviewBody>(R"({"lines":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(refusal<PreviewBody>(
                R"({"lines":[{"description":"x","quantity":"1","unit_price":"1","vat":"zero"}]})"),
            "missing field `line_nr`");
}

TEST(ActionBodies, RefusalsOfObjectAndArrayForms) {
  struct Case {
    std::string text;
    std::string message;
  };
  // In array form the single element fills `company_id`, so the text ends before the required
  // `source_ids`; that is reported as a length, not as a missing field.
  const Case collect[] = {
      {R"({"company_id":"acme"})", "missing field `source_ids`"},
      {R"(["acme"])", "invalid length 1, expected struct CollectBody with 4 elements"},
      {R"({"source_ids":[1]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : collect) EXPECT_EQ(refusal<CollectBody>(c.text), c.message) << c.text;
  // The amount must arrive as text. A JSON number is refused even when its value would be fine.
  const Case payment[] = {
      {R"({"amount":12.5})", "invalid type: floating point `12.5`, expected a string"},
      {R"({"amount":null})", "invalid type: null, expected a string"},
      {R"({})", "missing field `amount`"},
      {R"([null])", "invalid length 1, expected struct PaymentBody with 5 elements"},
  };
  for (const auto& c : payment) EXPECT_EQ(refusal<PaymentBody>(c.text), c.message) << c.text;
  EXPECT_EQ(refusal<BulkBookBody>(R"({"ids":[],"ids":[]})"), "duplicate field `ids`");
  // A key counts as repeated even when its first value was null.
  EXPECT_EQ(refusal<BulkBookBody>(R"({"company_id":null,"company_id":"a","ids":[]})"),
            "duplicate field `company_id`");
  EXPECT_EQ(refusal<BulkBookBody>(R"(["a"])"),
            "invalid length 1, expected struct BulkBookBody with 2 elements");
  EXPECT_EQ(refusal<BulkEmailBody>(R"(["a"])"),
            "invalid length 1, expected struct BulkEmailBody with 2 elements");
  EXPECT_EQ(refusal<BulkEmailBody>(R"({"ids":[1]})"),
            "invalid type: integer `1`, expected a string");
}

TEST(ActionBodies, ValuesStayTheTextsSent) {
  // Two of the four elements are enough: the optional ones after `source_ids` stay unset.
  const auto collect = json::decode<CollectBody>(R"([null,["a","b"]])");
  ASSERT_TRUE(collect);
  EXPECT_EQ(collect->company_id, std::nullopt);
  EXPECT_EQ(collect->source_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(collect->issue_date, std::nullopt);

  // Blanks around the amount and a word in place of a date both decode.
  const auto payment = json::decode<PaymentBody>(R"({"amount":" 12.50 ","paid_on":"gisteren"})");
  ASSERT_TRUE(payment);
  EXPECT_EQ(payment->amount, " 12.50 ");
  EXPECT_EQ(payment->paid_on, "gisteren");
  EXPECT_EQ(payment->method, std::nullopt);

  // The unknown key `kind` is ignored, and an empty id list is valid.
  const auto bulk = json::decode<BulkEmailBody>(R"({"ids":[],"kind":"x"})");
  ASSERT_TRUE(bulk);
  EXPECT_TRUE(bulk->ids.empty());
}

TEST(DocumentQueries, TextsAsSentAndRepeatedKeysRefused) {
  // "status=" gives an empty text, while the absent `company_id` gives nullopt; the unknown `x` is
  // dropped.
  const auto list = json::decode_query<InvoiceListQuery>("status=&kind=Quote&x=1");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, "");
  EXPECT_EQ(list->kind, "Quote");
  EXPECT_EQ(list->company_id, std::nullopt);

  // Percent-encoding is undone, so "%20a" becomes " a", but the blank is not trimmed and `pct`
  // need not be a number.
  const auto deposit = json::decode_query<DepositQuery>("pct=abc&company_id=%20a");
  ASSERT_TRUE(deposit);
  EXPECT_EQ(deposit->pct, "abc");
  EXPECT_EQ(deposit->company_id, " a");

  // Repeats are refused whether the values differ or the first one is empty.
  EXPECT_EQ(json::decode_query<ConvertQuery>("to=quote&to=order").error(), "duplicate field `to`");
  EXPECT_EQ(json::decode_query<InvoiceListQuery>("company_id=&company_id=a").error(),
            "duplicate field `company_id`");
}

}  // namespace
}  // namespace brevano::api
