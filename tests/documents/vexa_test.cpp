// The vexa engine client against a fake engine on 127.0.0.1: the exact
// request (URL, headers, body bytes), the answers and their errors and log
// lines; the engine settings, the choice of template and the built-in
// templates; the paragraph splitter.
#include "documents/vexa.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/secret.hpp"
#include "documents/vexa_templates.hpp"
#include "net/closed_port.hpp"
#include "net/fake_receiver.hpp"
#include "net/log_capture.hpp"
#include "net/raw_receiver.hpp"
#include "storage/companies.hpp"
#include "storage/settings.hpp"
#include "storage/store_fixture.hpp"

namespace brevano::documents {
namespace {

using brevano::testing::FakeReceiver;
using brevano::testing::LogCapture;
using brevano::testing::Reply;
using invoicing::DocKind;

// Without a trailing slash, so that tests can append the suffix they want to try. The port comes
// from the running fake and differs between runs.
std::string base_of(const FakeReceiver& engine) {
  return "http://127.0.0.1:" + std::to_string(engine.port());
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Bad JSON marks the
// test as failed and gives back a default value instead of dereferencing an error.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(json::Value());
}

// Turns a result into one string, so that a single comparison checks failure, kind and key
// together. An error of another kind gives its debug text, which then shows up in the failed
// comparison instead of passing for a validation key.
std::string error_key(const core::Result<std::string>& result) {
  if (result) return "<ok>";
  if (result.error().kind() != core::DomainError::Kind::Validation) return result.error().debug();
  return result.error().text();
}

TEST(VexaCall, UrlIsTheBaseWithoutTrailingSlashesThenTheOperation) {
  struct Case {
    std::string suffix;
    std::string operation;
    std::string path;
  };
  // All slashes at the end of the base go, not just one, and a path inside the base stays:
  // "/engine///" with "fill" becomes "/engine/fill".
  const Case cases[] = {
      {"", "render", "/render"},
      {"/", "render", "/render"},
      {"//", "fill", "/fill"},
      {"/engine", "render", "/engine/render"},
      {"/engine///", "fill", "/engine/fill"},
  };
  // One fake serves all cases; it accepts requests without a script, and the last recorded request
  // belongs to the current case.
  FakeReceiver engine;
  for (const auto& c : cases) {
    const auto result = call_vexa_service(json::Value(json::Value::Object{}),
                                          base_of(engine) + c.suffix, c.operation, "");
    EXPECT_TRUE(result) << c.suffix;
    EXPECT_EQ(engine.requests().back().path, c.path) << c.suffix;
    EXPECT_EQ(engine.requests().back().method, "POST");
  }
}

TEST(VexaCall, TokenIsSentTrimmedAndOnlyWhenNotBlank) {
  struct Case {
    std::string token;
    std::optional<std::string> header;
  };
  // Trimming concerns the ends only, so "a b" keeps its inner space. A token of blanks counts as
  // no token.
  const Case cases[] = {
      {"", std::nullopt},
      {"   \t", std::nullopt},
      {" geheim ", "geheim"},
      {"a b", "a b"},
  };
  FakeReceiver engine;
  for (const auto& c : cases) {
    ASSERT_TRUE(
        call_vexa_service(json::Value(json::Value::Object{}), base_of(engine), "render", c.token));
    const auto seen = engine.requests().back();
    // Checks for the header itself, because an empty header would look the same as a missing one
    // if only the value were compared.
    EXPECT_EQ(seen.has_header("X-API-Token"), c.header.has_value()) << '"' << c.token << '"';
    if (c.header) {
      EXPECT_EQ(seen.header("X-API-Token"), *c.header);
    }
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
  }
}

TEST(VexaCall, RenderBodyIsCompactSortedJsonAndTheAnswerComesBackByteForByte) {
  FakeReceiver engine;
  // The length is 18 because the bytes include a NUL, at which a plain literal would end. Together
  // with the invalid UTF-8 byte 0xff it shows that an answer is handled as bytes and not as text.
  const std::string pdf("%PDF-1.7\n\0\xff binary", 18);
  engine.script({{200, pdf, {}}});
  const auto result = render_vexa_pdf(base_of(engine) + "/", "",
                                      parsed(R"({"b":1,"a":[3,{"z":"vóór","y":"a\"b"}]})"),
                                      parsed(R"({"klant":"Jan","datum":"2026-03-15"})"));
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(*result, pdf);
  const auto seen = engine.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/render");
  EXPECT_EQ(
      seen[0].body,
      R"({"data":{"datum":"2026-03-15","klant":"Jan"},"template":{"a":[3,{"y":"a\"b","z":"vóór"}],"b":1},"to":"pdf-ua"})");
}

// The raw receiver shows the request as it came over the wire, so an extra header from the HTTP
// library, or another order, fails here while the parsed requests of the other tests would not
// show it.
TEST(VexaCall, ExactBytesOfOneRenderRequest) {
  brevano::testing::RawReceiver engine;
  const auto host = "127.0.0.1:" + std::to_string(engine.port());
  ASSERT_TRUE(
      render_vexa_pdf("http://" + host, " tok ", parsed(R"({"t":1})"), parsed(R"({"d":"é"})")));
  // The é takes two bytes in UTF-8, and size() counts bytes, which is what Content-Length needs.
  // Counting characters would give one too few.
  const std::string body = R"({"data":{"d":"é"},"template":{"t":1},"to":"pdf-ua"})";
  ASSERT_EQ(engine.requests().size(), 1u);
  EXPECT_EQ(engine.requests()[0], "POST /render HTTP/1.1\r\nHost: " + host +
                                      "\r\nContent-Type: application/json\r\nX-API-Token: tok\r\n"
                                      "Content-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(VexaCall, AnswersOutside2xxFailWithOneWarningHoldingTheirText) {
  struct Case {
    Reply reply;
    std::string line;
  };
  // The redirect points to another port and must not be followed: following it would give a
  // different error and another log line. An empty answer leaves the line ending in a colon and a
  // space. The lone byte 0xe9 is not valid UTF-8 and is logged as U+FFFD, whose bytes are ef bf
  // bd.
  const Case cases[] = {
      {{404, "no such operation", {}}, "vexa-serve render gaf 404 Not Found: no such operation"},
      {{500, "", {}}, "vexa-serve render gaf 500 Internal Server Error: "},
      {{302, "elders", {{"Location", "http://127.0.0.1:1/x"}}},
       "vexa-serve render gaf 302 Found: elders"},
      {{400, "caf\xe9", {}}, "vexa-serve render gaf 400 Bad Request: caf\xef\xbf\xbd"},
  };
  FakeReceiver engine;
  for (const auto& c : cases) {
    // Created inside the loop and before the call, so it holds the lines of this case only.
    LogCapture log{std::string(kVexaLogTarget)};
    engine.script({c.reply});
    const auto result =
        call_vexa_service(json::Value(json::Value::Object{}), base_of(engine), "render", "geheim");
    EXPECT_EQ(error_key(result), "error.vexa.failed") << c.line;
    // Comparing the whole list also proves that there is one warning and no second line. The
    // caller gets only the general key; status and text go to the log.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|brevano_api::vexa|" + c.line});
  }
}

// An answer can fail after its status line has arrived. The status then decides: a 2xx reports the
// broken transfer in the error, any other status is treated like an ordinary refusal.
TEST(VexaCall, AnswerWhoseBodyBreaksOffFailsByItsStatus) {
  struct Case {
    std::string head;  // the body is cut off after a few bytes
    std::string key_start;
    std::vector<std::string> lines;
  };
  // The body is the 8 bytes "%PDF-1.7", while the first and third heads promise 100. In the second
  // head the same bytes are no valid chunk, so that transfer fails too.
  const Case cases[] = {
      // A 2xx whose body breaks off names the transport's reason, no warning.
      {"HTTP/1.1 200 OK\r\nContent-Length: 100", "error.vexa.failed:transfer closed", {}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "error.vexa.failed:", {}},
      // Outside 2xx the answer's text cannot be read: the warning holds none.
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100",
       "error.vexa.failed",
       {"warning|brevano_api::vexa|vexa-serve render gaf 503 Service Unavailable: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    // The answer is fixed when the receiver is made, so each case needs its own. The close header
    // goes with an end of the connection before the body is complete.
    brevano::testing::RawReceiver engine(c.head + "\r\nConnection: close\r\n\r\n%PDF-1.7");
    LogCapture log{std::string(kVexaLogTarget)};
    const auto result =
        call_vexa_service(json::Value(json::Value::Object{}),
                          "http://127.0.0.1:" + std::to_string(engine.port()), "render", "");
    const auto key = error_key(result);
    EXPECT_TRUE(key.starts_with(c.key_start)) << key;
    // A bare key has to match completely, since starts_with would also accept one with a reason
    // behind it. The other cases need at least one character after the colon; the exact words come
    // from the transport and are fixed only in part.
    if (c.key_start == "error.vexa.failed") {
      EXPECT_EQ(key, c.key_start);
    } else {
      EXPECT_GT(key.size(), std::string_view("error.vexa.failed:").size()) << key;
    }
    EXPECT_EQ(log.lines(), c.lines);
  }
}

TEST(VexaCall, FailedAnswerTextIsDecodedByItsCharset) {
  // The same bytes without a charset gave a replacement character in the refusal cases above. Here
  // the header names ISO-8859-1, in which 0xe9 is é, and the log line holds the real letter.
  brevano::testing::RawReceiver engine(
      "HTTP/1.1 422 Unprocessable Entity\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
      "Content-Length: 4\r\nConnection: close\r\n\r\ncaf\xe9");
  LogCapture log{std::string(kVexaLogTarget)};
  const auto result =
      call_vexa_service(json::Value(json::Value::Object{}),
                        "http://127.0.0.1:" + std::to_string(engine.port()), "fill", "");
  EXPECT_EQ(error_key(result), "error.vexa.failed");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|brevano_api::vexa|vexa-serve fill gaf "
                                                  "422 Unprocessable Entity: café"});
}

// An empty body is not taken for a failure; the status alone decides. A caller that needs content
// has to check for it.
TEST(VexaCall, EmptySuccessfulAnswerIsNoError) {
  FakeReceiver engine;
  engine.script({{204, "", {}}});
  const auto result =
      call_vexa_service(json::Value(json::Value::Object{}), base_of(engine), "fill", "");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "");
}

TEST(VexaCall, NoAnswerIsUnreachableWithAWarningThatNeverHoldsTheToken) {
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(brevano::testing::closed_loopback_port());
  FakeReceiver engine;
  struct Case {
    std::string base;
    std::string token;
    std::string url_in_line;
  };
  // Four ways to get no answer: a port nobody listens on, an empty base, a scheme other than HTTP,
  // and a token with a line break. All four give the same key. The last one has a working engine
  // behind it, so the token must be what stops the request; otherwise its line break would add a
  // header of its own.
  const Case cases[] = {
      {closed + "/", "geheim-token", closed + "/render"},
      {"", "geheim-token", "/render"},
      {"ftp://127.0.0.1", "geheim-token", "ftp://127.0.0.1/render"},
      {base_of(engine), "geheim\r\nX-Extra: 1", base_of(engine) + "/render"},
  };
  for (const auto& c : cases) {
    LogCapture log{std::string(kVexaLogTarget)};
    const auto result =
        call_vexa_service(json::Value(json::Value::Object{}), c.base, "render", c.token);
    EXPECT_EQ(error_key(result), "error.vexa.unreachable") << c.base;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.base;
    // Only the start is compared, because the reason after the colon depends on the transport.
    EXPECT_TRUE(lines[0].starts_with("warning|brevano_api::vexa|vexa-serve onbereikbaar (" +
                                     c.url_in_line + "): "))
        << lines[0];
    // "geheim" is the beginning of both tokens used here, so one search covers each case,
    // including the reason text that is not compared above.
    EXPECT_EQ(lines[0].find("geheim"), std::string::npos) << lines[0];
  }
  // The engine was reachable, so an empty list proves that the request with the broken token was
  // not sent at all.
  EXPECT_TRUE(engine.requests().empty());
}

TEST(VexaParagraphs, SplitAtTheSeparatorJoinLinesTrimAndSkipEmpty) {
  using Paragraphs = std::vector<std::string>;
  struct Case {
    std::string text;
    Paragraphs paragraphs;
  };
  // Four newlines are two separators with an empty piece between them, which is skipped. With
  // three, the odd newline stays in front of "b" and is trimmed away. A single newline becomes a
  // space, but double spaces and tabs inside a paragraph stay. Trimming includes the no-break
  // space. Text with \r\n contains no "\n\n" and therefore remains one paragraph, with its inner
  // \r characters kept.
  const Case cases[] = {
      {"een\ntwee\n\n\n\ndrie", {"een twee", "drie"}},
      {"\n\nx\n\n", {"x"}},
      {"a\n\n\nb", {"a", "b"}},
      {" \t\n  \n\n\xC2\xA0", {}},
      {"", {}},
      {"Beste  klant,\n\n\xC2\xA0 zie\tbijlage \n", {"Beste  klant,", "zie\tbijlage"}},
      {"a\r\n\r\nb\r\n", {"a\r \r b"}},
  };
  for (const auto& c : cases) {
    // The position is kept in this object, so it has to be made anew for each text and passed to
    // every call.
    NormalizedLines lines{.text = c.text, .separator = "\n\n"};
    Paragraphs got;
    while (auto next = next_normalized_line(lines)) got.push_back(*next);
    EXPECT_EQ(got, c.paragraphs) << c.text;
    // One more call after the end must not start over or fail.
    EXPECT_EQ(next_normalized_line(lines), std::nullopt) << "an ended iterator stays ended";
  }
}

TEST(VexaTemplates, DocumentTemplatesDifferOnlyInTheirThreeTexts) {
  struct Case {
    DocKind kind;
    std::string title;
    std::string label;
    std::string open;
  };
  // Orders share all three texts with quotes.
  const Case cases[] = {
      {DocKind::Invoice, "Factuur", "Factuurnummer ", "Deze factuur staat nog open."},
      {DocKind::Quote, "Offerte", "Offertenummer ", "Deze offerte staat open."},
      {DocKind::Order, "Offerte", "Offertenummer ", "Deze offerte staat open."},
      {DocKind::CreditNote, "Creditnota", "Creditnotanummer ", "Deze creditnota staat open."},
  };
  const auto invoice = builtin_vexa_template(DocKind::Invoice);
  ASSERT_TRUE(invoice.is_object());
  for (const auto& c : cases) {
    const auto text = builtin_vexa_template_text(c.kind);
    // Parsed from the text separately, so broken JSON is reported here before the lookups below
    // dereference anything.
    ASSERT_TRUE(json::parse(text)) << c.title;
    const auto value = builtin_vexa_template(c.kind);
    const auto& body = *value.find("body")->as_array();
    // The indexes below are fixed positions: 0 is the title, 1 the number label and 11 the
    // condition whose "else" branch holds the open text. A block added or removed shifts them.
    ASSERT_EQ(body.size(), 13u);
    EXPECT_EQ(*value.find("meta")->find("title")->as_string(), c.title);
    EXPECT_EQ(*(*body[0].find("children")->as_array())[0].find("text")->as_string(), c.title);
    EXPECT_EQ(*(*body[1].find("children")->as_array())[0].find("text")->as_string(), c.label);
    const auto& otherwise = *body[11].find("else")->as_array();
    EXPECT_EQ(*(*otherwise[0].find("children")->as_array())[0].find("text")->as_string(), c.open);

    // Everything else is the invoice template's.
    auto same = value;
    auto expected = invoice;
    std::string relabelled = json::to_text(same);
    // Puts the invoice's texts into the other template and then compares the two as a whole. The
    // quotes belong to the search text, so "Offerte" does not match the start of "Offertenummer ".
    for (const auto& [from, to] :
         {std::pair{c.title, std::string("Factuur")},
          std::pair{c.label, std::string("Factuurnummer ")},
          std::pair{c.open, std::string("Deze factuur staat nog open.")}}) {
      // The title occurs in both the meta data and the body, so all matches are replaced. The next
      // search starts behind the new text and its two quotes. For the invoice the old and new text
      // are equal, and without this step the loop would find the same place forever.
      for (auto at = relabelled.find('"' + from + '"'); at != std::string::npos;
           at = relabelled.find('"' + from + '"', at + to.size() + 2)) {
        relabelled.replace(at + 1, from.size(), to);
      }
    }
    EXPECT_EQ(relabelled, json::to_text(expected)) << c.title;
  }
}

TEST(VexaTemplates, MetaAndSchemaOfTheFourTemplates) {
  // Orders are not in the list because the test above already ties their template to the
  // invoice's.
  const json::Value templates[] = {
      builtin_vexa_template(DocKind::Invoice), builtin_vexa_template(DocKind::Quote),
      builtin_vexa_template(DocKind::CreditNote), builtin_dunning_template()};
  // The hash is checked for its form only, 32 integers from 0 to 255, and then used in the
  // expected meta data, so all four templates must carry the same one.
  const auto& hash = *templates[0].find("meta")->find("profile")->find("schema_hash");
  ASSERT_EQ(hash.find("value")->as_array()->size(), 32u);
  for (const auto& byte : *hash.find("value")->as_array()) {
    ASSERT_TRUE(byte.as_i64());
    EXPECT_GE(*byte.as_i64(), 0);
    EXPECT_LE(*byte.as_i64(), 255);
  }
  for (const auto& t : templates) {
    // A copy, so that the title, the one value that differs, can be blanked without touching the
    // template.
    auto meta = *t.find("meta");
    meta.set("title", "");
    EXPECT_EQ(json::to_text(meta),
              json::to_text(parsed(
                  R"({"vexa_version":"1.0","profile":{"id":"core","version":1,"schema_hash":)" +
                  json::to_text(hash) +
                  R"(},"source_locale":"nl-NL","created":"2026-01-01T00:00:00Z",)"
                  R"("author":{"subject":"Brevano"},"confidentiality":"open","title":""})")));
  }
  // The invoice template's rules for its data. A document with status "betaald" must also bring
  // "betaaldatum", and at least one line is needed, each with its description, quantity, price and
  // amount. The data builder has to meet these rules for the engine to accept the document.
  const auto& schema = *templates[0].find("schema");
  EXPECT_EQ(json::to_text(*schema.find("required")),
            R"(["factuurnummer","klant","datum","status","subtotaal","btw","totaal","regels"])");
  EXPECT_EQ(
      json::to_text(*schema.find("constraints")),
      R"([{"equals":"betaald","field":"status","kind":"require-when","require":["betaaldatum"]}])");
  EXPECT_EQ(
      json::to_text(*schema.find("fields")->find("regels")),
      R"({"min_items":1,"of":{"fields":{"aantal":{"min":"0","type":"decimal"},)"
      R"("bedrag":{"currency":"EUR","type":"money"},"omschrijving":{"type":"text"},)"
      R"("stukprijs":{"currency":"EUR","type":"money"}},)"
      R"("required":["omschrijving","aantal","stukprijs","bedrag"],"type":"record"},"type":"list"})");
  EXPECT_EQ(schema.find("fields")->as_object()->size(), 13u);
}

TEST(VexaTemplates, DunningTemplateTableAndSchema) {
  const auto value = builtin_dunning_template();
  EXPECT_EQ(*value.find("meta")->find("title")->as_string(), "Aanmaning");
  const auto& schema = *value.find("schema");
  EXPECT_EQ(json::to_text(*schema.find("required")),
            R"(["onderwerp","klant","datum","factuurnummer","openstaand","totaal","alineas"])");
  EXPECT_EQ(json::to_text(*schema.find("constraints")), "[]");
  // Seven of the 14 fields are required; the others, such as "kosten" and "iban", may be absent.
  EXPECT_EQ(schema.find("fields")->as_object()->size(), 14u);
  const auto& body = *value.find("body")->as_array();
  ASSERT_EQ(body.size(), 8u);
  // The table is the seventh block. Its third entry is a condition instead of a row, so the
  // collection costs take up no empty row when "kosten" is absent. The last block does the same
  // for the payment sentence and "iban".
  const auto& table = *body[6].find("children")->as_array();
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(
      json::to_text(table[2]),
      R"({"cond":{"field":"kosten","op":"present"},"node":"if","then":[{"children":[)"
      R"({"attrs":{"role":"data"},"children":[{"node":"text","text":"Incassokosten"}],"node":"block","type":"table.cell"},)"
      R"({"attrs":{"role":"data"},"children":[{"field":"kosten","node":"var"}],"node":"block","type":"table.cell"}],)"
      R"("node":"block","type":"table.row"}]})");
  EXPECT_EQ(
      json::to_text(body[7]),
      R"({"cond":{"field":"iban","op":"present"},"node":"if","then":[{"children":[)"
      R"({"node":"text","text":"Betaling op rekeningnummer "},{"field":"iban","node":"var"},)"
      R"({"node":"text","text":" onder vermelding van het factuurnummer."}],"node":"block","type":"block"}]})");
}

// Adds storing of templates to the store fixture, which supplies the pool and the settings.
class VexaStoreTest : public storage::testing::StoreTest {
 protected:
  // The bytes are stored without being checked, which lets the tests store broken JSON. ASSERT
  // ends only this helper; the calling test goes on, marked as failed.
  void put(std::string_view company, std::string_view name, std::string_view data) {
    ASSERT_TRUE(storage::put_company_asset(pool(), company, name, "application/json",
                                           storage::Bytes(data.begin(), data.end())));
  }
};

TEST_F(VexaStoreTest, TemplateIsTheCompanysOwnJsonElseTheBuiltInOfTheKind) {
  // Each asset tests one rule: broken JSON falls back to the built-in template, the "default"
  // company's template is not inherited by "acme", and neither is another company's. A JSON array
  // is accepted, so the shape of an own template is not checked.
  put("acme", "invoice_template", "{broken");
  put("default", "quote_template", R"({"own":"default"})");
  put("acme", "credit_note_template", R"({"own":"acme"})");
  put("acme", "order_template", "[1, 2]");
  put("other", "invoice_template", R"({"own":"other"})");
  struct Case {
    DocKind kind;
    std::string expected;
  };
  const Case cases[] = {
      {DocKind::Invoice, builtin_vexa_template_text(DocKind::Invoice)},
      {DocKind::Quote, builtin_vexa_template_text(DocKind::Quote)},
      {DocKind::CreditNote, R"({"own":"acme"})"},
      {DocKind::Order, "[1,2]"},
  };
  for (const auto& c : cases) {
    // Both sides are parsed and written again, so spacing as in "[1, 2]" makes no difference.
    EXPECT_EQ(json::to_text(load_vexa_template(pool(), "acme", c.kind)),
              json::to_text(parsed(c.expected)));
  }
  // This company has no assets at all, and its name starts with "acme", so the lookup must compare
  // the complete name.
  EXPECT_EQ(json::to_text(load_vexa_template(pool(), "acme2", DocKind::Order)),
            json::to_text(builtin_vexa_template(DocKind::Quote)))
      << "orders without an own template use the quote template";
}

TEST_F(VexaStoreTest, DunningTemplateIsTheCompanysOwnJsonElseAanmaning) {
  put("acme", "dunning_template", R"({"own":1})");
  // Broken JSON and no asset at all lead to the same built-in template, so neither stops a
  // reminder from being made.
  put("broken", "dunning_template", "not json");
  EXPECT_EQ(json::to_text(load_dunning_vexa_template(pool(), "acme")), R"({"own":1})");
  EXPECT_EQ(json::to_text(load_dunning_vexa_template(pool(), "broken")),
            json::to_text(builtin_dunning_template()));
  EXPECT_EQ(json::to_text(load_dunning_vexa_template(pool(), "none")),
            json::to_text(builtin_dunning_template()));
}

TEST_F(VexaStoreTest, EngineSettingsWithTheirDefaultsFallbackAndRevealedToken) {
  // The same key has to encrypt the token below and reveal it again.
  const auth::SecretKey key{1, 2, 3};
  // Nothing has been stored yet, so this reads the built-in defaults: a local address and no
  // token.
  auto engine = vexa_engine_settings(pool(), key, "acme");
  EXPECT_EQ(engine.base_url, "http://127.0.0.1:8787");
  EXPECT_EQ(engine.api_token, "");

  set("default", "vexa_url", "http://engine.test:9000/");
  set("default", "vexa_api_token", " plain ");
  // Unlike templates, settings do fall back to the "default" company. The values come back as
  // stored, with trailing slash and blanks, because the call to the engine does the trimming. A
  // token that was stored unencrypted is returned as it is.
  engine = vexa_engine_settings(pool(), key, "acme");
  EXPECT_EQ(engine.base_url, "http://engine.test:9000/");
  EXPECT_EQ(engine.api_token, " plain ");

  auto stored = auth::encrypt_secret("versleuteld", key);
  ASSERT_TRUE(stored);
  set("acme", "vexa_api_token", *stored);
  set("acme", "vexa_url", "");
  // The company's own values now win. An empty address counts as set and is not replaced by the
  // "default" company's, and a call with it ends as unreachable. The encrypted token comes back
  // readable.
  engine = vexa_engine_settings(pool(), key, "acme");
  EXPECT_EQ(engine.base_url, "");
  EXPECT_EQ(engine.api_token, "versleuteld");
}

}  // namespace
}  // namespace brevano::documents
