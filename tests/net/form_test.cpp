// The form body of outbound requests: HTML's percent-encoding of names and
// values, pairs in the order given.
#include <gtest/gtest.h>

#include <vector>

#include "net/form.hpp"

namespace brevano::net {
namespace {

TEST(FormEncodeTest, EncodesNamesAndValuesLikeHtmlForms) {
  const std::vector<FormField> fields = {
      {"mode", "payment"},
      {"success_url", "https://shop.example/paid?x=1&y=2"},
      {"line_items[0][price_data][product_data][name]", "Factuur 2024-0001"},
      {"keep", "Az09*-._"},
      {"other", "~!é+%"},
      {"empty", ""},
  };
  EXPECT_EQ(form_encode(fields),
            "mode=payment&success_url=https%3A%2F%2Fshop.example%2Fpaid%3Fx%3D1%26y%3D2"
            "&line_items%5B0%5D%5Bprice_data%5D%5Bproduct_data%5D%5Bname%5D=Factuur+2024-0001"
            "&keep=Az09*-._&other=%7E%21%C3%A9%2B%25&empty=");
  EXPECT_EQ(form_encode({}), "");
}

}  // namespace
}  // namespace brevano::net
