// The pure parts of Peppol sending: the recipient's participant identifier,
// the envelope and the reference read from the access point's answer. The
// sending itself is tested over HTTP in tests/api/peppol_test.cpp.
#include "documents/peppol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brevano::documents {
namespace {

// A VAT number is addressed under its country's scheme; a prefix that names
// no listed country keeps the Dutch VAT scheme. One with no letter or digit
// names no one: the chamber-of-commerce number is asked instead.
TEST(PeppolRecipient, VatNumberFirstThenChamberOfCommerce) {
  struct Case {
    std::optional<std::string> tax_ident;
    std::optional<std::string> commerce_nr;
    std::optional<std::string> recipient;
  };
  const std::vector<Case> cases = {
      {" nl-123.456.789.b01 ", "87654321", "9944:NL123456789B01"},
      {"NL123456789B01", std::nullopt, "9944:NL123456789B01"},
      {"-", "12345678", "0106:12345678"},
      {"...", std::nullopt, std::nullopt},
      {" .-/ ", "KvK 8765 4321", "0106:87654321"},
      {"DE 811 907 980", std::nullopt, "9930:DE811907980"},
      {"nlé123", std::nullopt, "9944:NL123"},
      {"BE 0123.456.749", "12345678", "0208:0123456749"},
      {"be123456749", std::nullopt, "0208:0123456749"},
      {"EL094259216", std::nullopt, "9933:EL094259216"},
      {"FR40303265045", std::nullopt, "9957:FR40303265045"},
      {"DK13585628", std::nullopt, "0184:DK13585628"},
      {"FI20774740", std::nullopt, "0213:FI20774740"},
      {"IT00743110157", std::nullopt, "0211:IT00743110157"},
      {"ATU13585627", std::nullopt, "9915:ATU13585627"},
      {"ESB12345674", std::nullopt, "9920:ESB12345674"},
      {"SE556036079301", std::nullopt, "0007:5560360793"},
      {"NO 974 760 673 MVA", std::nullopt, "0192:974760673"},
      {"CHE-123.456.789 MWST", std::nullopt, "9927:CHE123456789MWST"},
      {"GR094259216", std::nullopt, "9944:GR094259216"},
      {"US12-3456789", std::nullopt, "9944:US123456789"},
      {"BE", std::nullopt, "9944:BE"},
      {"DE-ABC", std::nullopt, "9944:DEABC"},
      {"  ", "12 34 56 78", "0106:12345678"},
      {std::nullopt, "KvK 1234-5678", "0106:12345678"},
      {"", "\t", std::nullopt},
      {std::nullopt, "geen", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    relations::Relation relation;
    relation.tax_ident = c.tax_ident;
    relation.commerce_nr = c.commerce_nr;
    EXPECT_EQ(peppol_recipient(relation), c.recipient)
        << c.tax_ident.value_or("-") << " / " << c.commerce_nr.value_or("-");
  }
}

TEST(PeppolEnvelope, FourStringMembersInTheirOrder) {
  EXPECT_EQ(peppol_envelope("2025-0001", "9944:NL1", "<?xml version=\"1.0\"?>\n<a>é</a>\n"),
            R"({"document_type":"invoice","number":"2025-0001","recipient":"9944:NL1",)"
            R"("ubl":"<?xml version=\"1.0\"?>\n<a>é</a>\n"})");
}

TEST(PeppolReference, IdThenMessageIdWhenAString) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":"ap-1","message_id":"m-1"})", "ap-1"},
      {R"({"message_id":"m-1"})", "m-1"},
      {R"({"id":42,"message_id":"m-1"})", "sent"},
      {R"({"id":null,"message_id":"m-1"})", "sent"},
      {R"({"id":{"x":"y"}})", "sent"},
      {R"({"message_id":["m"]})", "sent"},
      {R"({"status":"ok"})", "sent"},
      {R"(["ap-1"])", "sent"},
      {R"("ap-1")", "sent"},
      {"", "sent"},
      {"accepted", "sent"},
      {R"({"id":"ap-1")", "sent"},
      {R"({"id":""})", ""},
      {" {\"id\" : \"ap-2\"} \n", "ap-2"},
  };
  for (const auto& [body, reference] : cases) EXPECT_EQ(peppol_reference(body), reference) << body;
}

}  // namespace
}  // namespace brevano::documents
