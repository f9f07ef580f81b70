// The company settings endpoint and the logo and terms files over HTTP:
// the exact answer, what is stored (credentials sealed), who may write, the
// checks of an upload in their order, and the logo as the PDFs draw it
// after each write.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/branding/branding.hpp"
#include "api_fixture.hpp"
#include "auth/secret.hpp"
#include "storage/companies.hpp"
#include "support/images.hpp"

namespace brevano::api {
namespace {

using testing::ApiTest;
using testing::error_body;

class BrandingTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_TRUE(storage::ensure_company(*pool_, "acme", "Acme"));
    start_signed_in();
  }

  // The stored value, or nothing when the company has no row of its own.
  std::optional<std::string> stored(std::string_view company, std::string_view key) {
    auto value = pool_->fetch_optional(
        "SELECT value FROM settings WHERE company_id = ?1 AND key = ?2",
        [](storage::Row& row) { return row.text_at(0); }, company, key);
    EXPECT_TRUE(value);
    return value.value_or(std::nullopt);
  }

  std::string revealed(std::string_view company, std::string_view key) {
    const auto value = stored(company, key);
    EXPECT_TRUE(value && value->starts_with("enc:")) << key << " " << value.value_or("-");
    auto plain = auth::decrypt_secret(value.value_or(""), *state_->secret_key);
    EXPECT_TRUE(plain) << key;
    return plain.value_or("");
  }

  // An upload with the given Content-Type header (none when absent).
  testing::Answer upload(std::string_view family, std::optional<std::string> type,
                         const std::string& body, std::string_view token,
                         std::string_view query = "?company_id=acme") {
    httplib::Client client("127.0.0.1", server_->port());
    httplib::Headers headers{{"x-session-id", std::string(token)}};
    if (type) headers.emplace("Content-Type", *type);
    const std::string path = "/api/v1/branding/" + std::string(family) + std::string(query);
    // httplib adds no Content-Type of its own when given an empty one.
    auto result = client.Post(path, headers, body, "");
    if (!result) {
      ADD_FAILURE() << path;
      return {};
    }
    return {result->status, result->body, result->get_header_value("Content-Type")};
  }

  // An administrator's upload of `body` as acme's logo over an earlier one:
  // stored and answered saved, or refused as too large and the earlier one
  // kept.
  void expect_logo_upload(const std::string& type, const std::string& body, bool stored) {
    const storage::Bytes earlier{'o', 'l', 'd'};
    ASSERT_TRUE(storage::put_company_asset(*pool_, "acme", "logo", "image/png", earlier));
    const auto answer = upload("logo", type, body, admin_);
    EXPECT_EQ(answer.status, stored ? 200 : 400);
    EXPECT_EQ(answer.body,
              stored ? R"({"status":"saved"})" : error_body("error.branding.logo_too_large"));
    auto asset = storage::get_company_asset(*pool_, "acme", "logo");
    ASSERT_TRUE(asset && *asset);
    EXPECT_EQ((*asset)->data, stored ? storage::Bytes(body.begin(), body.end()) : earlier);
  }
};

TEST_F(BrandingTest, SavedSettingsReadBackAsFortyFiveSortedKeys) {
  std::string body = R"({"company_name":"  Acme Holding  ")";
  for (const BrandingKey& entry : branding_keys()) {
    body += ",\"" + std::string(entry.key) + "\":\"v-" + std::string(entry.key) + "\"";
  }
  body += "}";
  const auto saved = put("/api/v1/branding?company_id=acme", body, admin_);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, R"({"status":"saved"})");

  // The answer, built independently: every text key with its value, the
  // tokens empty, the secrets as has_ flags.
  std::vector<std::pair<std::string, std::string>> members = {
      {"company_name", "\"Acme Holding\""}, {"has_logo", "false"}, {"has_terms", "false"}};
  for (const BrandingKey& entry : branding_keys()) {
    const std::string key(entry.key);
    switch (entry.kind) {
      case BrandingKeyKind::Text:
        members.emplace_back(key, "\"v-" + key + "\"");
        break;
      case BrandingKeyKind::Token:
        members.emplace_back(key, "\"\"");
        break;
      case BrandingKeyKind::Secret:
        members.emplace_back("has_" + key, "true");
        break;
    }
  }
  std::sort(members.begin(), members.end());
  ASSERT_EQ(members.size(), 45u);
  std::string expected = "{";
  for (const auto& [key, value] : members) {
    expected += (expected.size() > 1 ? ",\"" : "\"") + key + "\":" + value;
  }
  expected += "}";
  const auto read = get("/api/v1/branding?company_id=acme", clerk_);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.content_type, "application/json");
  EXPECT_EQ(read.body, expected);
  EXPECT_EQ(read.body.find("enc:"), std::string::npos);
  EXPECT_NE(read.body.find(R"("company_commerce_nr":"v-company_commerce_nr")"), std::string::npos);

  // Credentials are sealed in the database, everything else as sent.
  for (const BrandingKey& entry : branding_keys()) {
    const std::string sent = "v-" + std::string(entry.key);
    if (entry.kind == BrandingKeyKind::Text) {
      EXPECT_EQ(stored("acme", entry.key), sent);
    } else {
      EXPECT_EQ(revealed("acme", entry.key), sent);
    }
  }
  EXPECT_EQ(*storage::company_name(*pool_, "acme"), "Acme Holding");
}

TEST_F(BrandingTest, BlankCredentialsKeepTheStoredOnes) {
  ASSERT_EQ(put("/api/v1/branding?company_id=acme",
                R"({"smtp_password":" pw ","vexa_api_token":"tok","company_name":"Eerst"})", admin_)
                .status,
            200);
  ASSERT_EQ(put("/api/v1/branding?company_id=acme",
                R"({"smtp_password":"   ","vexa_api_token":"","mollie_api_key":"",)"
                R"("company_name":"   ","pdf_footer":""})",
                admin_)
                .status,
            200);
  // Sealed with its blanks, and still there.
  EXPECT_EQ(revealed("acme", "smtp_password"), " pw ");
  EXPECT_EQ(revealed("acme", "vexa_api_token"), "tok");
  EXPECT_EQ(stored("acme", "mollie_api_key"), std::nullopt);
  EXPECT_EQ(*storage::company_name(*pool_, "acme"), "Eerst");
  // An empty text setting is a value of its own, not a fallback.
  set("default", "pdf_footer", "Voet van default");
  EXPECT_EQ(stored("acme", "pdf_footer"), "");
  const auto read = get("/api/v1/branding?company_id=acme", clerk_);
  EXPECT_NE(read.body.find(R"("has_smtp_password":true)"), std::string::npos);
  EXPECT_NE(read.body.find(R"("has_mollie_api_key":false)"), std::string::npos);
  EXPECT_NE(read.body.find(R"("pdf_footer":"")"), std::string::npos);
  EXPECT_NE(read.body.find(R"("vexa_api_token":"")"), std::string::npos);
}

TEST_F(BrandingTest, ReadingFallsBackToTheCompanyDefault) {
  set("default", "company_vat", "NL001");
  set_secret("default", "webhook_secret", "s3cret");
  set("default", "ledger_api_token", "plain-token");
  const auto read = get("/api/v1/branding?company_id=%20nobody%20", clerk_);
  EXPECT_NE(read.body.find(R"("company_name":"")"), std::string::npos);
  EXPECT_NE(read.body.find(R"("company_vat":"NL001")"), std::string::npos);
  EXPECT_NE(read.body.find(R"("has_webhook_secret":true)"), std::string::npos);
  // A token never comes back, also one stored in the clear.
  EXPECT_NE(read.body.find(R"("ledger_api_token":"")"), std::string::npos);
  EXPECT_EQ(read.body.find("plain-token"), std::string::npos);
  EXPECT_EQ(read.body.find("s3cret"), std::string::npos);
}

TEST_F(BrandingTest, OnlyAdministratorsSave) {
  const auto refused = put("/api/v1/branding", R"({"company_vat":"NL9"})", clerk_);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, error_body("error.forbidden"));
  EXPECT_EQ(put("/api/v1/branding", R"({"company_vat":"NL9"})").status, 401);
  EXPECT_EQ(stored("default", "company_vat"), std::nullopt);
}

TEST_F(BrandingTest, SaveChoosesTheCompanyAndReadsOnlyTexts) {
  ASSERT_TRUE(storage::ensure_company(*pool_, "beta", "Beta"));
  struct Case {
    std::string query;
    std::string body;
    std::string company;
  };
  const Case cases[] = {
      {"?company_id=acme", R"({"company_id":"beta","company_vat":"A"})", "acme"},
      // Present though blank, the query still wins.
      {"?company_id=%20", R"({"company_id":"beta","company_vat":"B"})", "default"},
      {"", R"({"company_id":" beta ","company_vat":"C"})", "beta"},
      {"", R"({"company_id":7,"company_vat":"D"})", "default"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(put("/api/v1/branding" + c.query, c.body, admin_).status, 200) << c.body;
    EXPECT_EQ(stored(c.company, "company_vat"), c.body.substr(c.body.size() - 3, 1)) << c.body;
  }

  // Only JSON texts are read; other shapes and other keys change nothing.
  for (const std::string body :
       {R"({"smtp_port":587,"enable_quotes":true,"kor":null,"attach_terms":["x"]})",
        R"({"invoice_number_prefix":"X-"})", R"(["smtp_port","1"])", R"("smtp_port")"}) {
    const auto answer = put("/api/v1/branding?company_id=acme", body, admin_);
    EXPECT_EQ(answer.body, R"({"status":"saved"})") << body;
  }
  for (const char* key :
       {"smtp_port", "enable_quotes", "kor", "attach_terms", "invoice_number_prefix"}) {
    EXPECT_EQ(stored("acme", key), std::nullopt) << key;
  }
  ASSERT_EQ(put("/api/v1/branding?company_id=acme", R"({"smtp_port":"587"})", admin_).status, 200);
  EXPECT_EQ(stored("acme", "smtp_port"), "587");
}

TEST_F(BrandingTest, UploadsAreCheckedByTypeThenLength) {
  struct Case {
    std::string family;
    std::optional<std::string> type;
    std::string body;
    int status;
    std::string answer;
    std::string stored_mime;  // empty: nothing stored
  };
  const std::string saved = R"({"status":"saved"})";
  const Case cases[] = {
      {"logo", "image/png; charset=binary", "PNG", 200, saved, "image/png"},
      {"logo", "  image/jpeg ", "JPG", 200, saved, "image/jpeg"},
      {"logo", "IMAGE/PNG", "PNG", 400, error_body("error.branding.logo_type"), ""},
      {"logo", "image/jpg", "JPG", 400, error_body("error.branding.logo_type"), ""},
      {"logo", "image/svg+xml", "<svg/>", 400, error_body("error.branding.logo_type"), ""},
      {"logo", "application/pdf", "%PDF", 400, error_body("error.branding.logo_type"), ""},
      // The type is judged before the emptiness.
      {"logo", std::nullopt, "", 400, error_body("error.branding.logo_type"), ""},
      {"logo", "image/gif", "", 400, error_body("error.branding.logo_type"), ""},
      {"logo", "image/png", "", 400, error_body("error.branding.logo_empty"), ""},
      {"terms", std::nullopt, "", 400, error_body("error.branding.terms_type"), ""},
      {"terms", "image/png", "PNG", 400, error_body("error.branding.terms_type"), ""},
      {"terms", "application/pdf", "", 400, error_body("error.branding.terms_empty"), ""},
      {"terms", "application/pdf", "%PDF-1.4", 200, saved, "application/pdf"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM company_assets");
    const auto answer = upload(c.family, c.type, c.body, admin_);
    EXPECT_EQ(answer.status, c.status) << c.family << " " << c.type.value_or("(none)");
    EXPECT_EQ(answer.body, c.answer) << c.family << " " << c.type.value_or("(none)");
    auto asset = storage::get_company_asset(*pool_, "acme", c.family);
    ASSERT_TRUE(asset);
    EXPECT_EQ(*asset ? (*asset)->mime : "", c.stored_mime) << c.type.value_or("(none)");
  }
}

TEST_F(BrandingTest, FilesAreServedRemovedAndLimited) {
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  EXPECT_EQ(upload("logo", "image/png", bytes, clerk_).status, 403);
  ASSERT_EQ(upload("logo", "image/png", bytes, admin_).status, 200);

  const auto served = download("/api/v1/branding/logo?company_id=acme");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type, "image/png");
  EXPECT_EQ(served.body, bytes);
  EXPECT_NE(get("/api/v1/branding?company_id=acme", clerk_).body.find(R"("has_logo":true)"),
            std::string::npos);
  // No fallback to the company default.
  const auto elsewhere = download("/api/v1/branding/logo");
  EXPECT_EQ(elsewhere.status, 404);
  EXPECT_EQ(elsewhere.body, "");

  // The limit is exact.
  EXPECT_EQ(upload("logo", "image/jpeg", std::string(2'097'152, 'x'), admin_).status, 200);
  const auto over = upload("logo", "image/jpeg", std::string(2'097'153, 'x'), admin_);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");

  EXPECT_EQ(del("/api/v1/branding/logo?company_id=acme", clerk_).status, 403);
  for (int i = 0; i < 2; ++i) {
    const auto removed = del("/api/v1/branding/logo?company_id=acme", admin_);
    EXPECT_EQ(removed.body, R"({"status":"deleted"})");
  }
  const auto gone = download("/api/v1/branding/logo?company_id=acme");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "");
  EXPECT_EQ(gone.content_type, "");
  EXPECT_NE(get("/api/v1/branding?company_id=acme", clerk_).body.find(R"("has_logo":false)"),
            std::string::npos);
}

TEST_F(BrandingTest, LogosNamingMorePixelsThanTheCapAreRefusedFromTheirHeader) {
  using brevano::testing::jpeg_header_only;
  using brevano::testing::png_header_only;
  struct Case {
    const char* name;
    std::string type;
    std::string body;
    bool stored;
  };
  const std::string png = png_header_only(6'324, 6'324);
  const Case cases[] = {
      {"png of 6,324 x 6,324", "image/png", png, false},
      {"png one row over the cap", "image/png", png_header_only(2'000, 2'001), false},
      {"png one pixel wide", "image/png", png_header_only(1, 4'000'001), false},
      {"baseline jpeg over the cap", "image/jpeg", jpeg_header_only(2'001, 2'000), false},
      {"progressive jpeg over the cap", "image/jpeg", jpeg_header_only(6'324, 6'324, 0xc2), false},
      // The bytes say what the image is, whatever type was declared.
      {"jpeg declared as png", "image/png", jpeg_header_only(6'324, 6'324), false},
      {"png at the cap", "image/png", png_header_only(2'000, 2'000), true},
      {"jpeg at the cap", "image/jpeg", jpeg_header_only(4'000, 1'000), true},
      // A header that does not read leaves the bytes as uninspected as any.
      {"png header cut short", "image/png", png.substr(0, 20), true},
      {"jpeg without a frame header", "image/jpeg", std::string("\xff\xd8\xff\xd9", 4), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_logo_upload(c.type, c.body, c.stored);
  }
  // Terms are never looked at as images.
  EXPECT_EQ(upload("terms", "application/pdf", png, admin_).status, 200);
}

// A logo that would weigh far more in every PDF than its file does is
// refused as one over the pixel cap is, and nothing is stored, however its
// file is padded; a PNG as common writers make it is stored, and so is a
// JPEG cut short.
TEST_F(BrandingTest, LogosFarHeavierInAPdfThanTheirFileAreRefused) {
  using namespace brevano::testing;
  struct Case {
    const char* name;
    std::string type;
    std::string body;
    bool stored;
  };
  const std::string crafted = adam7_rising_rows_png(800, 800, 800);
  PngForm interlaced;
  interlaced.interlaced = true;
  const std::string jpeg = photo_jpeg(2'000, 2'000, JpegCoding::Progressive, 50);
  // Past the cut, libjpeg reads its coefficients as garbage that only its
  // samples can show.
  const std::string arithmetic = photo_jpeg(2'000, 2'000, JpegCoding::Arithmetic, 90);
  const Case cases[] = {
      {"crafted, interlaced", "image/png", crafted, false},
      {"crafted, with an alpha channel", "image/png", up_pattern_alpha_png(800, 800), false},
      {"crafted, its compressed data padded to 2 MiB", "image/png",
       png_with_padded_data(crafted, (2'097'152 - crafted.size()) / 5), false},
      {"photo-like, interlaced", "image/png", photo_png(1'000, 750, interlaced), true},
      {"photo-like jpeg cut short", "image/jpeg", jpeg.substr(0, jpeg.size() * 6 / 10), true},
      {"photo-like arithmetic-coded jpeg cut short", "image/jpeg",
       arithmetic.substr(0, arithmetic.size() * 6 / 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_logo_upload(c.type, c.body, c.stored);
  }
}

// The PDFs keep the logo prepared between renders; every write of the logo
// shows in the next PDF, and hands the PDFs what its file makes, so that
// they decode nothing after it.
TEST_F(BrandingTest, PdfsDrawTheLogoAsLastWritten) {
  add_relation("acme", "000001");
  add_document("acme", "doc1", invoicing::DocKind::Invoice, "2025-0001");
  const auto pdf = [this] {
    const auto answer = download("/api/v1/invoices/doc1/pdf?company_id=acme");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
  };
  const auto image = [](int width, int height) {
    return "/Subtype /Image /Width " + std::to_string(width) + " /Height " +
           std::to_string(height) + " ";
  };
  const auto& logos = *state_->logos;
  EXPECT_EQ(pdf().find("/Subtype /Image"), std::string::npos);
  EXPECT_EQ(logos.prepared(), 1u);

  ASSERT_EQ(upload("logo", "image/png", brevano::testing::make_png(20, 10), admin_).status, 200);
  EXPECT_NE(pdf().find(image(20, 10)), std::string::npos);
  EXPECT_NE(pdf().find(image(20, 10)), std::string::npos);
  EXPECT_EQ(logos.prepared(), 1u) << "the upload handed the PDFs its image";

  ASSERT_EQ(upload("logo", "image/jpeg", brevano::testing::make_jpeg(30, 90), admin_).status, 200);
  EXPECT_NE(pdf().find(image(30, 90)), std::string::npos);
  // A refused upload leaves the logo, and what the PDFs keep, as they were.
  ASSERT_EQ(
      upload("logo", "image/png", brevano::testing::png_header_only(2'001, 2'000), admin_).status,
      400);
  EXPECT_NE(pdf().find(image(30, 90)), std::string::npos);
  EXPECT_EQ(logos.prepared(), 1u);

  // Another company's logo is its own.
  ASSERT_EQ(
      upload("logo", "image/png", brevano::testing::make_png(50, 50), admin_, "?company_id=other")
          .status,
      200);
  EXPECT_NE(pdf().find(image(30, 90)), std::string::npos);

  ASSERT_EQ(del("/api/v1/branding/logo?company_id=acme", admin_).status, 200);
  EXPECT_EQ(pdf().find("/Subtype /Image"), std::string::npos);
  EXPECT_EQ(logos.prepared(), 1u) << "only the first PDF read the logo";
}

}  // namespace
}  // namespace brevano::api
