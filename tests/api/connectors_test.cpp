// The integrations API over HTTP: the catalogue, keeping integrations with
// their encrypted credentials, the run log, the outcomes of a failed sync
// and the connection test, against fakes on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/secret.hpp"
#include "connectors_fixture.hpp"
#include "net/closed_port.hpp"
#include "support/paths.hpp"
#include "support/xml_schema.hpp"

namespace brevano::api {
namespace {

using brevano::testing::closed_loopback_port;
using brevano::testing::FakeReceiver;
using brevano::testing::Reply;
using testing::Answer;
using testing::ConnectorsTest;
using testing::error_body;

// Adds a view on the stored credentials, which the API itself does not return: once as they stand
// in the database and once decrypted.
class IntegrationsApiTest : public ConnectorsTest {
 protected:
  std::string stored_credentials(std::string_view id) {
    // SQL NULL becomes the text NULL, so that "no credentials stored" can be compared like any
    // other value.
    return text("SELECT ifnull(credentials_enc, 'NULL') FROM integrations WHERE id = '" +
                std::string(id) + "'");
  }
  std::string revealed_credentials(std::string_view id) {
    // Needs a state with a secret key, as the pointer is followed without a check, and a row that
    // really holds credentials.
    return auth::reveal_secret(stored_credentials(id), *state_->secret_key);
  }
};

TEST_F(IntegrationsApiTest, TheCatalogueIsForAdministrators) {
  const auto answer = get("/api/v1/integrations/catalog?company_id=acme", admin_);
  // The body is compared byte for byte with the data file, so a change to the catalogue needs the
  // same change in catalog.json.
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, brevano::testing::read_file(brevano::testing::test_data_dir() /
                                                     "connectors" / "catalog.json"));
  // A signed-in clerk is refused as forbidden; without a session the answer is 401.
  EXPECT_EQ(get("/api/v1/integrations/catalog", clerk_).body, error_body("error.forbidden"));
  EXPECT_EQ(get("/api/v1/integrations/catalog").status, 401);
}

TEST_F(IntegrationsApiTest, CreateChecksInOrder) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // The order shows where two things are wrong at once: an unknown provider with a blank name
  // reports the provider. Providers match exactly, so a capital or a leading space makes them
  // unknown. The 422 cases fail while decoding: a wrong type, a fraction for the minutes, a
  // repeated key, and null for active, which is not the same as leaving it out.
  const std::vector<Case> cases = {
      {R"({"provider":"Shopify","name":"Winkel"})", 400, error_body("error.connector.unknown")},
      {R"({"provider":" shopify","name":"Winkel"})", 400, error_body("error.connector.unknown")},
      {R"({"name":"Winkel"})", 400, error_body("error.connector.unknown")},
      {R"({"provider":"nope","name":" "})", 400, error_body("error.connector.unknown")},
      {R"({"provider":"stripe","name":"   "})", 400, error_body("error.connector.name_required")},
      {R"({"provider":"stripe"})", 400, error_body("error.connector.name_required")},
      {R"({"provider":"stripe","name":"x","active":"yes"})", 422, ""},
      {R"({"provider":"stripe","name":"x","active":null})", 422, ""},
      {R"({"provider":"stripe","name":"x","sync_interval_minutes":1.5})", 422, ""},
      {R"({"provider":"stripe","name":"x","name":"y"})", 422, ""},
  };
  for (const auto& c : cases) {
    const auto answer = post("/api/v1/integrations", c.body, admin_);
    EXPECT_EQ(answer.status, c.status) << c.body;
    // An empty answer in the table means that only the status is checked.
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.body, c.answer) << c.body;
    }
  }
  // Decoding comes before the administrator check.
  EXPECT_EQ(post("/api/v1/integrations", R"({"active":"yes"})", clerk_).status, 422);
  EXPECT_EQ(post("/api/v1/integrations", R"({"provider":"stripe","name":"x"})", clerk_).body,
            error_body("error.forbidden"));
  // None of the refused requests may leave a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM integrations"), 0);
}

TEST_F(IntegrationsApiTest, CreateStoresTrimmedSettingsAndEncryptedCredentials) {
  const auto created = post("/api/v1/integrations",
                            R"({"company_id":" acme ","provider":"lightspeed","name":"  Kassa  ",
                                "credentials":{"api_token":"t0k","z":5,"a":" "},
                                "sync_interval_minutes":-5})",
                            admin_);
  const auto id = testing::created_id(created);
  EXPECT_EQ(created.body, R"({"id":")" + id + R"(","status":"created"})");
  // Company and name are trimmed, an absent config is stored as JSON null, active defaults to 1
  // and the negative interval of -5 becomes 0.
  EXPECT_EQ(text("SELECT company_id || '|' || name || '|' || config_json || '|' || active || '|' "
                 "|| sync_interval_minutes FROM integrations"),
            "acme|Kassa|null|1|0");
  EXPECT_TRUE(stored_credentials(id).starts_with("enc:"));
  // Values are kept as given, including the blank string and the number, because api_token makes
  // the set worth storing. Only the keys come out sorted.
  EXPECT_EQ(revealed_credentials(id), R"({"a":" ","api_token":"t0k","z":5})");

  const auto detail = get("/api/v1/integrations/" + id + "?company_id=acme", admin_);
  EXPECT_EQ(detail.body, R"({"active":true,"config":null,"id":")" + id +
                             R"(","last_note":null,"last_status":null,"last_sync_at":null,)"
                             R"("name":"Kassa","provider":"lightspeed",)"
                             R"("provider_label":"conn.lightspeed","sync_interval_minutes":0})");
  // The credential must not show up anywhere in the answer, whatever fields it gains later.
  EXPECT_EQ(detail.body.find("t0k"), std::string::npos);
  // Without company_id the request looks in the default company, while this integration belongs to
  // acme.
  EXPECT_EQ(get("/api/v1/integrations/" + id, admin_).status, 404) << "another company";

  // Credentials count as given only when they are an object with at least one string that is not
  // blank. A number alone is not enough, though it was kept above next to a real token.
  for (const char* blank : {R"({"api_token":"  "})", R"({})", R"({"n":1})", R"(["x"])", "null"}) {
    const auto none = add_integration("stripe", "{}", blank);
    EXPECT_EQ(stored_credentials(none), "NULL") << blank;
  }
}

TEST_F(IntegrationsApiTest, UpdateReplacesSettingsAndCredentialsOnlyWhenGiven) {
  const auto id = add_integration("woocommerce", R"({"base_url":"https://shop.nl"})",
                                  R"({"consumer_key":"ck","consumer_secret":"cs"})");
  // Set by hand, as no sync runs here, to show that an update leaves the cursor alone.
  exec("UPDATE integrations SET last_cursor = 'c-1'");
  const std::string path = "/api/v1/integrations/" + id;
  // The provider in the body is ignored, since it is fixed at creation. The absent config is reset
  // to null, yet the empty credentials object keeps the old ones: a caller who cannot read them
  // back must be able to save the other settings.
  EXPECT_EQ(
      put(path, R"({"name":"Nieuw","provider":"stripe","active":false,"credentials":{}})", admin_)
          .body,
      R"({"id":")" + id + R"(","status":"updated"})");
  EXPECT_EQ(text("SELECT provider || '|' || name || '|' || config_json || '|' || active || '|' || "
                 "last_cursor FROM integrations"),
            "woocommerce|Nieuw|null|0|c-1");
  EXPECT_EQ(revealed_credentials(id), R"({"consumer_key":"ck","consumer_secret":"cs"})");

  EXPECT_EQ(
      put(path, R"({"name":"N","credentials":{"access_token":"new"},"config":{"b":1}})", admin_)
          .status,
      200);
  // New credentials replace the old set as a whole; nothing is merged, so the consumer key and
  // secret are gone.
  EXPECT_EQ(revealed_credentials(id), R"({"access_token":"new"})");
  // The first update switched the integration off. Leaving active out of this one switches it on
  // again, so a caller has to send it each time.
  EXPECT_EQ(text("SELECT config_json || '|' || active FROM integrations"), R"({"b":1}|1)");

  EXPECT_EQ(put(path, R"({"name":" "})", admin_).body, error_body("error.connector.name_required"));
  // On an update the company comes from the body, and a row of another company counts as not
  // found.
  EXPECT_EQ(put(path, R"({"company_id":"acme","name":"X"})", admin_).status, 404);
  EXPECT_EQ(put("/api/v1/integrations/nope", R"({"name":"X"})", admin_).status, 404);
  // As with creating, decoding comes before the administrator check, so the clerk gets 422 here
  // and forbidden for a valid body.
  EXPECT_EQ(put(path, R"({"name":"X","active":"yes"})", clerk_).status, 422);
  EXPECT_EQ(put(path, R"({"name":"X"})", clerk_).body, error_body("error.forbidden"));
}

TEST_F(IntegrationsApiTest, ListDetailAndDelete) {
  const auto older = add_integration("shopify", "{}", "null");
  // The update has no WHERE and must therefore run while this is the only row. It makes a row the
  // API would not accept: a config that is not JSON and a provider with a capital.
  exec(
      "UPDATE integrations SET created_at = '2000-01-01T00:00:00+00:00', config_json = 'kapot', "
      "provider = 'Shopify'");
  const auto newer = add_integration("mollie", R"({"api_base":"x"})", "null");
  add_integration("mollie", "{}", "null", "acme");

  // A blank company_id means the default company, and unknown parameters are ignored.
  const auto listed = get("/api/v1/integrations?company_id=%20%20&other=1", admin_);
  EXPECT_EQ(listed.status, 200);
  const auto at_newer = listed.body.find(newer);
  const auto at_older = listed.body.find(older);
  // Newest first; the older row was dated back to 2000 above.
  EXPECT_LT(at_newer, at_older) << listed.body;
  // One damaged row must not break the list: its config shows as an empty object and the label of
  // its unknown provider as an empty string.
  EXPECT_NE(listed.body.find(R"({"active":true,"config":{},"id":")" + older +
                             R"(","last_note":null,"last_status":null,"last_sync_at":null,)"
                             R"("name":"Koppeling","provider":"Shopify","provider_label":"",)"
                             R"("sync_interval_minutes":0})"),
            std::string::npos)
      << listed.body;
  // Giving the parameter twice is refused rather than resolved to one of the two.
  EXPECT_EQ(get("/api/v1/integrations?company_id=a&company_id=b", admin_).status, 400);
  EXPECT_EQ(get("/api/v1/integrations?company_id=%20acme%20", admin_).body.find(newer),
            std::string::npos);
  EXPECT_EQ(get("/api/v1/integrations", clerk_).body, error_body("error.forbidden"));

  // The row leaves out note and counts, so the log below also shows their defaults: null and 0.
  exec(
      "INSERT INTO integration_runs (company_id, id, integration_id, started_at, finished_at, "
      "status) VALUES ('default', 'r1', '" +
      newer + "', 's', 'f', 'ok')");
  // The attempt from another company must remove nothing, as the next delete still finds the row.
  EXPECT_EQ(del("/api/v1/integrations/" + newer + "?company_id=acme", admin_).status, 404);
  EXPECT_EQ(del("/api/v1/integrations/" + newer, admin_).body, R"({"status":"deleted"})");
  EXPECT_EQ(del("/api/v1/integrations/" + newer, admin_).body, error_body("error.not_found"));
  EXPECT_EQ(get("/api/v1/integrations/" + newer, admin_).status, 404);
  // Runs outlive their integration: the detail is gone, but its log can still be read.
  EXPECT_EQ(get("/api/v1/integrations/" + newer + "/runs", admin_).body,
            R"({"items":[{"finished_at":"f","note":null,"processed":0,"skipped":0,)"
            R"("started_at":"s","status":"ok"}]})");
}

TEST_F(IntegrationsApiTest, TheRunLogShowsTheNewestFifty) {
  for (int i = 0; i < 51; ++i) {
    // Padded to two digits so that the times also sort correctly as text: "09" comes before "10".
    const std::string second = (i < 10 ? "0" : "") + std::to_string(i);
    // Run i has i as its processed count, which makes each row easy to recognise in the answer.
    exec(
        "INSERT INTO integration_runs (company_id, id, integration_id, started_at, finished_at, "
        "status, processed, skipped, note) VALUES ('default', 'r" +
        second + "', 'x', '2025-01-01T00:00:" + second + "+00:00', 'f', 'ok', " +
        std::to_string(i) + ", 1, 'n')");
  }
  const auto log = get("/api/v1/integrations/x/runs?company_id=%20", admin_);
  // Counts opening braces: one for the answer itself and one for each run.
  EXPECT_EQ(std::count(log.body.begin(), log.body.end(), '{'), 51) << "the answer and 50 runs";
  EXPECT_TRUE(log.body.starts_with(R"({"items":[{"finished_at":"f","note":"n","processed":50,)"))
      << log.body;
  EXPECT_EQ(log.body.find("00:00:00+00:00"), std::string::npos) << "the oldest is left out";
  EXPECT_EQ(get("/api/v1/integrations/nope/runs", admin_).body, R"({"items":[]})");
}

TEST_F(IntegrationsApiTest, FailedSyncsAnswerTheirKeyAndAreRecorded) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;  // none: a closed port
    std::string key;
  };
  // A status other than success, redirects included, gives test_failed. A success whose body is
  // not the expected list gives bad_response: nothing at all, no JSON, or valid JSON that is an
  // object where WooCommerce should send an array. The shop's own error text must not reach the
  // caller.
  const std::vector<Case> cases = {
      {"refused", {{401, R"({"message":"secret shop text"})", {}}}, "error.connector.test_failed"},
      {"not found", {{404, "", {}}}, "error.connector.test_failed"},
      {"redirect",
       {{302, "", {{"Location", "http://example.com/"}}}},
       "error.connector.test_failed"},
      {"empty", {{204, "", {}}}, "error.connector.bad_response"},
      {"not json", {{200, "<html>", {}}}, "error.connector.bad_response"},
      {"an object", {{200, R"({"code":"woocommerce_rest"})", {}}}, "error.connector.bad_response"},
      {"closed port", {}, "error.connector.unreachable"},
  };
  for (const auto& c : cases) {
    FakeReceiver shop;
    shop.script(c.replies);
    // Without replies the receiver is left unused and the address points at a port where nothing
    // listens.
    const std::string base = c.replies.empty()
                                 ? "http://127.0.0.1:" + std::to_string(closed_loopback_port())
                                 : shop.url("");
    const auto id = add_integration("woocommerce", R"({"base_url":")" + base + R"("})", R"({})");
    // A cursor from an earlier run, to show that a failure keeps it, so the next run starts from
    // the same point.
    exec("UPDATE integrations SET last_cursor = 'keep' WHERE id = '" + id + "'");
    const auto answer = sync(id);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(answer.body, error_body(c.key)) << c.name;
    // The error key that the caller gets is also kept as the note, on the integration and in its
    // run log.
    EXPECT_EQ(last_sync(id), "keep|error|" + c.key) << c.name;
    EXPECT_EQ(runs(id), std::vector<std::string>{"error|0|0|" + c.key}) << c.name;
    if (!c.replies.empty()) {
      EXPECT_EQ(shop.requests().size(), 1u) << "no redirect followed";
    }
  }

  // A base address of only spaces counts as missing.
  const auto blank = add_integration("shopify", R"({"base_url":"  "})", "{}");
  EXPECT_EQ(sync(blank).body, error_body("error.connector.base_url_required"));

  // A sync of an unknown integration is logged too, under the default company because the
  // parameter is blank. The caller sees only the general key, while the note names the entity and
  // the id.
  EXPECT_EQ(sync("nope", "?company_id=%20").body, error_body("error.not_found"));
  EXPECT_EQ(runs("nope"), std::vector<std::string>{
                              R"(error|0|0|NotFound { entity: "Integration", id: "nope" })"});
  EXPECT_EQ(text("SELECT company_id FROM integration_runs WHERE integration_id = 'nope'"),
            "default");

  // Changed through SQL, since the API refuses this spelling. The base address is still blank, so
  // the answer shows that the provider is checked first.
  exec("UPDATE integrations SET provider = 'WooCommerce' WHERE id = '" + blank + "'");
  EXPECT_EQ(sync(blank).body, error_body("error.connector.not_implemented"));

  const auto recorded = count("SELECT COUNT(*) FROM integration_runs");
  EXPECT_EQ(sync(blank, "").status, 400);
  EXPECT_EQ(post("/api/v1/integrations/" + blank + "/sync", "", clerk_).status, 403);
  EXPECT_EQ(post("/api/v1/integrations/" + blank + "/sync", "").status, 401);
  // Only the first of the three calls got past the access checks and was logged; the 403 and the
  // 401 leave no trace.
  EXPECT_EQ(count("SELECT COUNT(*) FROM integration_runs"), recorded + 1);
}

TEST_F(IntegrationsApiTest, TheConnectionTestAsksEachServiceOnceAndWritesNothing) {
  struct Case {
    std::string provider;
    std::string config_key;
    std::string credentials;
    std::string target;
    std::string header;
    std::string value;
  };
  // Shopify, Mollie and Stripe ask for a single item here instead of the 50 or 100 of a sync; the
  // other two send the same request as a first sync. The WooCommerce case has no credentials and
  // still sends a Basic header.
  const std::vector<Case> cases = {
      {"woocommerce", "base_url", R"({})",
       "/wp-json/wc/v3/orders?per_page=25&orderby=modified&order=asc&status=processing,completed",
       "Authorization", "Basic Og=="},
      {"shopify", "base_url", R"({"access_token":"shpat"})",
       "/admin/api/2024-01/orders.json?status=any&order=updated_at+asc&limit=1",
       "X-Shopify-Access-Token", "shpat"},
      {"lightspeed", "base_url", R"({"api_token":"ls"})",
       "/api/v1/sales?status=completed&order=completed_at+asc", "Authorization", "Bearer ls"},
      {"mollie", "api_base", R"({"api_key":"live"})", "/v2/payments?limit=1", "Authorization",
       "Bearer live"},
      {"stripe", "api_base", R"({"secret_key":"sk"})", "/v1/charges?limit=1", "Authorization",
       "Bearer sk"},
  };
  for (const auto& c : cases) {
    FakeReceiver service;
    // The first reply is a success with a body that is not JSON, and the test accepts it: only the
    // status counts. The second makes the same integration fail.
    service.script({{200, "<html>not json</html>", {}}, {401, "", {}}});
    const auto id = add_integration(
        c.provider, R"({")" + c.config_key + R"(":")" + service.url("///") + R"("})",
        c.credentials);
    // This cursor must neither change nor be sent: the expected targets contain no date filter.
    exec("UPDATE integrations SET last_cursor = 'cur' WHERE id = '" + id + "'");
    const std::string path = "/api/v1/integrations/" + id + "/test";
    // The request body is not read, so any text will do.
    EXPECT_EQ(post(path, "ignored", admin_).body, R"({"status":"ok"})") << c.provider;
    EXPECT_EQ(post(path, "", admin_).body, error_body("error.connector.test_failed"));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u) << c.provider;
    EXPECT_EQ(requests[0].target, c.target) << c.provider;
    EXPECT_EQ(requests[0].header(c.header), c.value) << c.provider;
    // Even after one good and one failed test, the status and note of the last sync are still
    // NULL.
    EXPECT_EQ(last_sync(id), "cur|NULL|NULL") << c.provider;
    EXPECT_TRUE(runs(id).empty());
  }

  const auto closed = add_integration(
      "mollie",
      R"({"api_base":"http://127.0.0.1:)" + std::to_string(closed_loopback_port()) + R"("})", "{}");
  EXPECT_EQ(post("/api/v1/integrations/" + closed + "/test", "", admin_).body,
            error_body("error.connector.unreachable"));
  EXPECT_TRUE(runs(closed).empty());
  // A base address that is not a string is treated as missing, with the same key as a blank one.
  const auto blank = add_integration("lightspeed", R"({"base_url":5})", "{}");
  EXPECT_EQ(post("/api/v1/integrations/" + blank + "/test", "", admin_).body,
            error_body("error.connector.base_url_required"));
  EXPECT_EQ(post("/api/v1/integrations/" + blank + "/test?company_id=acme", "", admin_).status,
            404);
  EXPECT_EQ(post("/api/v1/integrations/" + blank + "/test", "", clerk_).status, 403);
}

}  // namespace
}  // namespace brevano::api
