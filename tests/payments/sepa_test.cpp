// The direct-debit file: byte for byte against its golden file, valid
// against the pain.008.001.02 schema (xmllint --nonet), with control sums
// that add the amounts as written and texts that stay well-formed XML.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "payments/sepa.hpp"
#include "support/paths.hpp"
#include "support/xml_schema.hpp"

namespace brevano::payments {
namespace {

using brevano::testing::read_file;

const std::filesystem::path kData = brevano::testing::test_data_dir();

// 2025-03-10T09:08:07Z.
std::chrono::system_clock::time_point fixed_time() {
  return std::chrono::sys_days{std::chrono::year{2025} / 3 / 10} + std::chrono::hours{9} +
         std::chrono::minutes{8} + std::chrono::seconds{7};
}

core::Decimal dec(std::string_view text) {
  return *core::Decimal::parse(text);
}

// The batch the golden file holds; the API test builds the same one
// through the store.
DirectDebitBatch golden_batch() {
  DirectDebitBatch batch;
  batch.company_name = "Acme & Zonen <B.V.>";
  batch.creditor_iban = "NL91ABNA0417164300";
  batch.creditor_id = " NL98ZZZ999999999999 ";
  batch.collection_date = *core::Date::parse("2025-03-20");
  batch.entries = {
      {"2025-0001", "Jansen \"BV\"", "NL02RABO0123456789", "MND-001", "2023-05-01", dec("100.50")},
      {"2025-0002", "Müller & Söhne", "DE89370400440532013000", " MND-002 ", "2022-11-15",
       dec("10.559")},
  };
  return batch;
}

class SepaFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "brevano-sepa-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // xmllint's verdict against the schema; empty when the file is valid.
  std::string schema_errors(const std::string& xml) {
    return brevano::testing::schema_errors(xml, kData / "sepa" / "pain.008.001.02.xsd", dir_);
  }

  std::filesystem::path dir_;
};

TEST_F(SepaFileTest, MatchesItsGoldenFileAndTheSchema) {
  const auto xml = write_direct_debit(golden_batch(), fixed_time());
  EXPECT_EQ(xml, read_file(kData / "sepa" / "direct_debit.xml"));
  EXPECT_EQ(schema_errors(xml), "");
  EXPECT_EQ(sepa_message_id(fixed_time()), "QZ-20250310090807");
}

TEST_F(SepaFileTest, ControlSumAddsTheAmountsAsWritten) {
  DirectDebitBatch batch = golden_batch();
  // 2 x 0.339 is 0.678; as written, 2 x 0.33 is 0.66.
  for (auto& entry : batch.entries) entry.amount = dec("0.339");
  const auto xml = write_direct_debit(batch, fixed_time());
  EXPECT_NE(xml.find("      <CtrlSum>0.66</CtrlSum>\n"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("0.67"), std::string::npos);
  EXPECT_NE(xml.find(R"(<InstdAmt Ccy="EUR">0.33</InstdAmt>)"), std::string::npos);
}

TEST_F(SepaFileTest, ForbiddenCharactersAreDroppedBeforeEscaping) {
  DirectDebitBatch batch = golden_batch();
  batch.company_name = "Acme\x01 \x0B<Zonen>\xEF\xBF\xBE";
  batch.entries.resize(1);
  batch.entries[0].debtor_name = "Jan\x1F\tsen & \xFF Co";
  batch.entries[0].mandate_ref = " MND\x7F-1 ";
  const auto xml = write_direct_debit(batch, fixed_time());
  EXPECT_NE(xml.find("<InitgPty><Nm>Acme &lt;Zonen&gt;</Nm></InitgPty>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Dbtr><Nm>Jan\tsen &amp;  Co</Nm></Dbtr>"), std::string::npos) << xml;
  EXPECT_EQ(schema_errors(xml), "");
}

TEST(XmlEscapeTest, OnlyTheThreeMarkupCharacters) {
  EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f&amp;)"), R"(a&amp;b&lt;c&gt;d"e'f&amp;amp;)");
}

}  // namespace
}  // namespace brevano::payments
