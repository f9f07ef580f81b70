/*
 * Checks the steps around a VAT number lookup without a network: splitting the typed text into
 * country and number, building the request path, reading the answer and writing the result as
 * JSON. A split number feeds both the path and the reading, and the check that comes out is what
 * gets written. Throughout, an empty optional means the input could not be used, which differs
 * from a number found to be not valid.
 */
#include "relations/vat_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brevano::relations {
namespace {

TEST(VatCheckTest, SplitVatNumber) {
  // White space and dots are removed before the split, so "N.L" is left with a prefix and no
  // number and is refused. The "be" literal is written in two pieces because a hex escape would
  // otherwise swallow the digits after it.
  const std::vector<std::pair<std::string, std::optional<VatNumber>>> cases = {
      {"NL123456789B01", VatNumber{"NL", "123456789B01"}},
      {" nl 1234.567.89 b01 ", VatNumber{"NL", "123456789B01"}},
      {"be\xC2\xA0"
       "0123.456.789",
       VatNumber{"BE", "0123456789"}},          // no-break space
      {"DE-123", VatNumber{"DE", "-123"}},      // a hyphen stays
      {"atu\xC3\x9F", VatNumber{"AT", "USS"}},  // full upper-casing
      {"NLx", VatNumber{"NL", "X"}},
      {"NL", std::nullopt},
      {"N.L", std::nullopt},
      {"123456789", std::nullopt},
      {"N1234", std::nullopt},
      {"\xC3\x89L1234", std::nullopt},  // a non-ASCII letter is no prefix
      {"", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(split_vat_number(text), expected) << text;
}

TEST(VatCheckTest, ViesCheckPathEncodesBothParts) {
  EXPECT_EQ(vies_check_path({"NL", "123456789B01"}), "/ms/NL/vat/123456789B01");
  // Slash, question mark, hash and percent sign would otherwise change the path or be read as an
  // escape.
  EXPECT_EQ(vies_check_path({"NL", "1/2?x#y%z"}), "/ms/NL/vat/1%2F2%3Fx%23y%25z");
  EXPECT_EQ(vies_check_path({"NL", "\xC3\x89"}), "/ms/NL/vat/%C3%89");
}

TEST(VatCheckTest, ReadViesAnswer) {
  const VatNumber vat{"NL", "1B01"};
  struct Case {
    std::string body;
    std::optional<VatCheck> check;
  };
  // Builds the result for an answer that could be read; a bare nullopt in the table stands for a
  // body that is not JSON.
  const auto check = [&](bool valid, std::optional<std::string> name = std::nullopt,
                         std::optional<std::string> address = std::nullopt) {
    return std::optional<VatCheck>(VatCheck{vat, valid, std::move(name), std::move(address)});
  };
  // One flag that is the JSON value true is enough, even beside a false one, but the text "true"
  // and the number 1 do not count. Names and addresses are trimmed, and blank, "---" or non-text
  // values become absent. Well-formed JSON of another shape reads as not valid.
  const std::vector<Case> cases = {
      {R"({"isValid":true,"name":"ACME BV","address":"Straat 1\n1234 AB Stad"})",
       check(true, "ACME BV", "Straat 1\n1234 AB Stad")},
      {R"({"valid":true,"name":"  ACME  ","address":"---"})", check(true, "ACME")},
      {R"({"valid":"true","isValid":"true","name":"   "})", check(false)},
      {R"({"valid":false,"isValid":1,"name":7,"address":null})", check(false)},
      {R"({"isValid":false,"valid":true})", check(true)},
      {R"({})", check(false)},
      {R"([true])", check(false)},
      {R"("valid")", check(false)},
      {"", std::nullopt},
      {"<html>", std::nullopt},
      {R"({"valid":true} x)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_vies_answer(vat, c.body), c.check) << c.body;
}

TEST(VatCheckTest, AnswerJson) {
  // Country and number are written side by side with the other keys, in sorted order, and an
  // absent address is written as null.
  EXPECT_EQ(vat_check_json({{"NL", "1B01"}, true, "ACME", std::nullopt}),
            R"({"address":null,"country":"NL","name":"ACME","number":"1B01","valid":true})");
}

}  // namespace
}  // namespace brevano::relations
