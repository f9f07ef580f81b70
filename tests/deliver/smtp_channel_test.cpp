// The e-mail channel against a real SMTP server (aiosmtpd) on 127.0.0.1:
// what is refused before any connection, what arrives and how a mail client
// reads it, STARTTLS that is verified and required, and the choice of
// authentication.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "deliver/smtp_channel.hpp"
#include "net/closed_port.hpp"
#include "support/smtp_server.hpp"

namespace brevano::deliver {
namespace {

using brevano::testing::closed_loopback_port;
using brevano::testing::SmtpServerOptions;
using brevano::testing::SmtpTestServer;

// Line feeds in the body are left bare, as a caller would write them; the channel has to turn them
// into CRLF. The attachment is 15 bytes long, 9 for its first line and 6 for its second, a size
// the delivery test expects back.
DeliveryMessage message_to(std::string address, std::string name = "Klant") {
  DeliveryMessage message;
  message.recipient_name = std::move(name);
  message.recipient_email = std::move(address);
  message.subject = "Factuur 2025-0001";
  message.body = "Beste Klant,\n\nHierbij factuur 2025-0001 als bijlage.\n\nMet vriendelijke groet";
  message.attachments = {{"factuur-2025-0001.pdf", "application/pdf", "%PDF-1.7\n%test\n"}};
  return message;
}

// The plainest working setup: no encryption and no user name, hence no authentication. Tests copy
// it and change just the settings they are about. The sender's domain also returns in the
// Message-ID.
SmtpSettings settings_for(const SmtpTestServer& server) {
  return SmtpSettings{.host = "127.0.0.1",
                      .from_email = "facturen@winkel.nl",
                      .from_name = "Winkel",
                      .port = static_cast<std::uint16_t>(server.port()),
                      .starttls = false};
}

// Holds the server so that it lives as long as the test, and is replaced by each call of start().
// Tests that call start() inside their loop get a server without earlier messages and can compare
// absolute counts; tests that start it once must compare with the count before the send.
class SmtpChannelTest : public ::testing::Test {
 protected:
  void start(SmtpServerOptions options = {}) {
    server_ = std::make_unique<SmtpTestServer>(options);
    ASSERT_TRUE(server_->ready()) << server_->failure();
  }
  std::unique_ptr<SmtpTestServer> server_;
};

// Each case breaks one thing in otherwise working settings for a running server, so a message that
// slipped through would really arrive. The first case breaks two, the host and the recipient, to
// pin the order: the host is checked first.
TEST_F(SmtpChannelTest, RefusesBeforeSendingAnything) {
  start();
  const auto good = settings_for(*server_);
  struct Case {
    std::string name;
    SmtpSettings settings;
    DeliveryMessage message;
    std::string detail_prefix;  // the whole detail unless it ends in ": "
  };
  auto blank_host = good;
  blank_host.host = " \t ";
  auto no_sender = good;
  no_sender.from_email = "";
  auto sender_with_line_break = good;
  // An unchecked line break here would add a header of its own to the message. The recipient rows
  // try the same through the name, and through the address with an extra SMTP command.
  sender_with_line_break.from_name = "Winkel\r\nBcc: stiekem@example.com";
  auto without_address = message_to("");
  without_address.recipient_email.reset();
  const std::vector<Case> cases = {
      {"blank host, before the recipient", blank_host, without_address, "geen SMTP-host ingesteld"},
      {"no recipient address", good, without_address, "ontvanger heeft geen e-mailadres"},
      {"blank recipient address", good, message_to("   "), "ontvanger heeft geen e-mailadres"},
      {"empty sender address", no_sender, message_to("klant@example.com"), "afzender ongeldig: "},
      {"line break in the sender name", sender_with_line_break, message_to("klant@example.com"),
       "afzender ongeldig: "},
      {"unparsable recipient", good, message_to("klant at example"), "ontvanger ongeldig: "},
      {"unparsable recipient after a quoted name", good,
       message_to("klant at example", "Bakkerij \"De Zon\""), "ontvanger ongeldig: "},
      {"line break in the recipient name", good,
       message_to("klant@example.com", "Klant\nBcc: stiekem@example.com"), "ontvanger ongeldig: "},
      {"line break in the recipient address", good,
       message_to("klant@example.com\r\nRCPT TO:<stiekem@example.com>"), "ontvanger ongeldig: "},
      {"control character in the recipient name", good,
       message_to("klant@example.com", std::string("Kl\x01nt")), "ontvanger ongeldig: "},
      {"subject that is not UTF-8", good,
       [] {
         auto m = message_to("klant@example.com");
         m.subject = "caf\xE9";
         return m;
       }(),
       "bericht bouwen mislukt: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = SmtpChannel(c.settings).send(c.message);
    EXPECT_EQ(outcome.status, DeliveryStatus::Failed);
    EXPECT_EQ(outcome.kind, ChannelKind::Email);
    ASSERT_TRUE(outcome.detail);
    // A prefix ending in ": " must be followed by a reason, whose wording is left open; hence the
    // size check. The other details are fixed texts and are compared whole.
    if (c.detail_prefix.ends_with(": ")) {
      EXPECT_TRUE(outcome.detail->starts_with(c.detail_prefix)) << *outcome.detail;
      EXPECT_GT(outcome.detail->size(), c.detail_prefix.size());
    } else {
      EXPECT_EQ(*outcome.detail, c.detail_prefix);
    }
  }
  // Checked once after the loop, as no case at all may have delivered something.
  EXPECT_TRUE(server_->messages().empty());
}

// Sends one message full of awkward texts and checks it on three levels: the SMTP envelope, the
// message as a mail reader decodes it, and the raw line lengths. The address is given with spaces
// around it, and both envelope and header must show it without them.
TEST_F(SmtpChannelTest, DeliversAMessageThatMailClientsReadBack) {
  start();
  auto settings = settings_for(*server_);
  settings.from_name = "Bakkerij Ærø & Zoon — “Het Zoete Hoekje” 🥐";
  const std::string recipient_name = "Zoë Çelik-Ångström, Ünïcödé-Straße 12 😀 (inkoop)";
  auto message = message_to(" klant@example.com ", recipient_name);
  message.subject =
      "Factuur 2025-0001 — “€ 1.234,56” van Bakkerij Ærø 🥐 met een lange omschrijving";
  // Puts the hard cases for the body together: an equals sign, a line over the length limit, a
  // blank before a line break, and a line with just a dot, which would end the message in SMTP if
  // it were sent unprotected.
  message.body = "Beste Zoë,\n\nHierbij factuur 2025-0001 als bijlage.\n=" + std::string(120, 'x') +
                 " \n.\nMet vriendelijke groet";
  // Covers each byte value, NUL, CR and LF included: 5000 bytes are 19 full runs of 256 plus 136
  // more. Base64 must carry them unchanged.
  std::string binary;
  for (int i = 0; i < 5000; ++i) binary += static_cast<char>(i % 256);
  message.attachments = {
      {"factuur-2025-0001.pdf", "application/pdf", "%PDF-1.7\n%test\n"},
      {"algemene-voorwaarden.bin", "image/png", binary},
      {"overzicht € 2025 met een heel lange bestandsnaam die over de regel heen gaat.txt", "",
       "tekst"},
      {"bijlage.dat", "not a type", "x"},
  };

  const auto outcome = SmtpChannel(settings).send(message);
  // A default DeliveryOutcome is what a successful send has to equal. This is an ASSERT because
  // the checks below need the received message.
  ASSERT_EQ(outcome, DeliveryOutcome{}) << outcome.detail.value_or("");

  const auto received = server_->messages();
  ASSERT_EQ(received.size(), 1u);
  const auto& envelope = received[0].envelope;
  EXPECT_EQ(*envelope.find("mail_from")->as_string(), "facturen@winkel.nl");
  ASSERT_EQ(envelope.find("rcpt_tos")->as_array()->size(), 1u);
  EXPECT_EQ(*envelope.find("rcpt_tos")->as_array()->at(0).as_string(), "klant@example.com");
  EXPECT_EQ(*envelope.find("ehlo")->as_string(), "localhost");
  EXPECT_EQ(envelope.find("tls")->as_bool(), false);
  EXPECT_TRUE(envelope.find("mechanism")->is_null());

  testing::TempFolder extracted;
  auto report = SmtpTestServer::inspect(received[0].file, extracted.path());
  // What the reader must find after decoding, so the texts are compared with the input and not
  // with their encoded form. An empty type and one that does not parse both become
  // application/octet-stream instead of stopping the message; attachments are numbered from 1 in
  // the order given.
  const std::map<std::string, std::string> expected = {
      {"defects", ""},
      {"bare_line_ends", "no"},
      {"subject", message.subject},
      {"from_name", settings.from_name},
      {"from_address", "facturen@winkel.nl"},
      {"to_name", recipient_name},
      {"to_address", "klant@example.com"},
      {"date_ok", "yes"},
      {"content_type", "multipart/mixed"},
      {"text", message.body},
      {"text_charset", "utf-8"},
      {"text_encoding", "quoted-printable"},
      {"attachments", "4"},
      {"attachment_1_filename", "factuur-2025-0001.pdf"},
      {"attachment_1_type", "application/pdf"},
      {"attachment_1_size", "15"},
      {"attachment_2_filename", "algemene-voorwaarden.bin"},
      {"attachment_2_type", "image/png"},
      {"attachment_2_size", "5000"},
      {"attachment_3_filename", message.attachments[2].filename},
      {"attachment_3_type", "application/octet-stream"},
      {"attachment_4_filename", "bijlage.dat"},
      {"attachment_4_type", "application/octet-stream"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(report[key], value) << key;
  // Three separate limits: 78 characters for a line in general, and 76 for header lines with
  // encoded words and for base64 lines.
  EXPECT_LE(std::stoi(report["max_line"]), 78);
  EXPECT_LE(std::stoi(report["max_encoded_header_line"]), 76);
  EXPECT_LE(std::stoi(report["max_base64_line"]), 76);
  EXPECT_TRUE(report["message_id"].ends_with("@winkel.nl>")) << report["message_id"];
  // File "2" is the second attachment as extracted. Binary mode keeps the stream from translating
  // line ends, which would spoil the byte comparison on some platforms.
  std::ifstream in(extracted.path() / "2", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), binary);
}

// The value of the first header `name` in a raw message, folding kept.
std::string raw_header(const std::string& raw, const std::string& name) {
  const auto head = raw.substr(0, raw.find("\r\n\r\n"));
  // The CRLF put in front lets the first header match like the others and keeps a name from
  // matching inside another header's line. The match position in the longer text equals the
  // position of the name in `head`, because the two added characters cancel out the CRLF in front
  // of the match.
  const auto start = ("\r\n" + head).find("\r\n" + name + ": ");
  if (start == std::string::npos) return "<no " + name + " header>";
  // Steps over the name and ": ". For "From" starting at 42 the value starts at 42 + 4 + 2 = 48.
  const auto value = start + name.size() + 2;
  auto end = head.find("\r\n", value);
  // A CRLF followed by a space is a fold and still belongs to the value, so the search goes on to
  // the next one. The last header has no CRLF, as `head` stops before the blank line; `end` is
  // then npos and the rest is taken.
  while (end != std::string::npos && end + 2 < head.size() && head[end + 2] == ' ') {
    end = head.find("\r\n", end + 2);
  }
  return head.substr(value, end == std::string::npos ? end : end - value);
}

// A display name goes out as the name of the relation or the sender, whatever
// quotes or backslashes it holds; only control characters keep it from the
// header. The same name is used as sender and recipient.
TEST_F(SmtpChannelTest, DisplayNamesGoOutAsTypedOrAreRefused) {
  start();
  struct Case {
    std::string name;
    // An empty phrase differs from no phrase: the name "\"\"" is accepted and leaves the bare
    // address, whereas nullopt means that nothing may be sent.
    std::optional<std::string> phrase;  // as written before "<address>"; nothing: refused
    std::optional<std::string> shown = std::nullopt;  // as a mail client reads it, if not `name`
  };
  const std::vector<Case> cases = {
      {"Jansen", "\"Jansen\""},
      {"Jansen, Piet", "\"Jansen, Piet\""},
      {"J.P. Jansen B.V.", "\"J.P. Jansen B.V.\""},
      {"Jansen & Zn", "\"Jansen & Zn\""},
      {"Zoë Ångström", "=?UTF-8?B?Wm/DqyDDhW5nc3Ryw7Zt?="},
      {"Bakkerij \"De Zon\" BV", "\"Bakkerij \\\"De Zon\\\" BV\""},
      {"Jansen \\ Zn", "\"Jansen \\\\ Zn\""},
      // A name in quotes is read as a quoted name, as it always was.
      {"\"De Zon\"", "\"De Zon\"", "De Zon"},
      {"\"\"", "", ""},
      // Names that start or end with a quote, or hold angle brackets.
      {"Bakkerij \"De Zon\"", "\"Bakkerij \\\"De Zon\\\"\""},
      {"\"De Zon\" Bakkerij", "\"\\\"De Zon\\\" Bakkerij\""},
      {"Jansen \\ \"Zn\"", "\"Jansen \\\\ \\\"Zn\\\"\""},
      {"\"", "\"\\\"\""},
      {"\"\"\"", "\"\\\"\\\"\\\"\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"Jansen <BV>", "\"Jansen <BV>\""},
      {"Café \"De Zon\"", "=?UTF-8?B?Q2Fmw6kgIkRlIFpvbiI=?="},
      {"Bakkerij \"Zoë\"", "Bakkerij =?UTF-8?B?Ilpvw6si?="},
      // Line breaks and other control characters never reach a header.
      {"Bakkerij \"De Zon\"\r\nBcc: stiekem@example.com", std::nullopt},
      {"\"De Zon\"\n", std::nullopt},
      {"Bakkerij\t\"De Zon\"", std::nullopt},
      {std::string("Bakkerij \"De\x01Zon\""), std::nullopt},
      {"Bakkerij \"De Zon\xC2\x85\"", std::nullopt},
  };
  // Mirrors how the channel writes a mailbox: without a phrase there are no angle brackets either.
  const auto header = [](const std::string& phrase, const std::string& address) {
    return phrase.empty() ? address : phrase + " <" + address + ">";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = settings_for(*server_);
    settings.from_name = c.name;
    // The server serves all cases of this test, so its messages add up and each case is measured
    // from here.
    const auto before = server_->messages().size();
    const auto outcome = SmtpChannel(settings).send(message_to("klant@example.com", c.name));
    if (!c.phrase) {
      ASSERT_TRUE(outcome.detail);
      EXPECT_TRUE(outcome.detail->starts_with("afzender ongeldig: ")) << *outcome.detail;
      // With a bad name on both sides the sender is refused first and the recipient is not
      // reached. A second send with a good sender is needed to see the recipient check.
      const auto to_outcome =
          SmtpChannel(settings_for(*server_)).send(message_to("klant@example.com", c.name));
      ASSERT_TRUE(to_outcome.detail);
      EXPECT_TRUE(to_outcome.detail->starts_with("ontvanger ongeldig: ")) << *to_outcome.detail;
      EXPECT_EQ(server_->messages().size(), before);
      continue;
    }
    EXPECT_EQ(outcome, DeliveryOutcome{}) << outcome.detail.value_or("");
    // After a failed send the last message on the server belongs to an earlier case. Skipping the
    // rest avoids comparing with that one and lets the remaining cases run.
    if (!outcome.delivered()) continue;
    const auto received = server_->messages();
    ASSERT_EQ(received.size(), before + 1);
    const auto& raw = received.back().raw;
    EXPECT_EQ(raw_header(raw, "From"), header(*c.phrase, "facturen@winkel.nl"));
    EXPECT_EQ(raw_header(raw, "To"), header(*c.phrase, "klant@example.com"));
    auto report = SmtpTestServer::inspect(received.back().file);
    EXPECT_EQ(report["defects"], "");
    // Reading the name back shows that the escaping is undone by a mail reader, which the
    // comparison of raw headers alone cannot tell.
    EXPECT_EQ(report["from_name"], c.shown.value_or(c.name));
    EXPECT_EQ(report["to_name"], c.shown.value_or(c.name));
    EXPECT_EQ(report["to_address"], "klant@example.com");
  }
}

// With STARTTLS on, the channel must deliver encrypted or not at all. An unknown issuer and a
// server that does not offer the upgrade both have to end in failure, without falling back to
// plain text. With the setting off, an offered upgrade is left unused.
TEST_F(SmtpChannelTest, StarttlsIsVerifiedAndRequired) {
  struct Case {
    std::string name;
    bool server_offers_starttls;
    bool trust_server;
    bool channel_starttls;
    bool delivered;
    bool encrypted;
  };
  const std::vector<Case> cases = {
      {"upgraded, trusted certificate", true, true, true, true, true},
      {"upgraded, unknown issuer", true, false, true, false, false},
      {"server without STARTTLS", false, true, true, false, false},
      {"STARTTLS off stays plain", true, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServerOptions options;
    options.starttls = c.server_offers_starttls;
    start(options);
    auto settings = settings_for(*server_);
    settings.starttls = c.channel_starttls;
    std::optional<std::filesystem::path> ca;
    // Without a CA file the channel has no reason to accept the test server's certificate; that
    // makes the "unknown issuer" case. The file is asked for only when the server offers STARTTLS,
    // so `trust_server` has no effect in the third row.
    if (c.trust_server && c.server_offers_starttls) ca = server_->ca_file();
    const auto outcome = SmtpChannel(settings, ca).send(message_to("klant@example.com"));
    EXPECT_EQ(outcome.delivered(), c.delivered) << outcome.detail.value_or("");
    const auto received = server_->messages();
    // A new server was started for this case, so the count is absolute. Zero after a failure
    // proves that the message did not go out unencrypted before the error was reported.
    ASSERT_EQ(received.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(received[0].envelope.find("tls")->as_bool(), c.encrypted);
    } else {
      EXPECT_TRUE(outcome.detail && !outcome.detail->empty());
    }
  }
}

// PLAIN is preferred over the other mechanisms on offer, with LOGIN as the fallback. The user name
// decides whether to authenticate at all: a blank one means no attempt even when a password is
// set, so a server that requires authentication then refuses the message.
TEST_F(SmtpChannelTest, AuthenticatesWithPlainElseLoginAndNeverWithoutUser) {
  // Every server knows the user "mailer" with the password "s3cret".
  struct Case {
    std::string name;
    bool starttls, only_login, require_auth;
    std::string username, password;
    bool delivered;
    std::string mechanism;  // empty: no authentication
  };
  const std::vector<Case> cases = {
      {"PLAIN among PLAIN, LOGIN and CRAM-MD5", false, false, false, "mailer", "s3cret", true,
       "PLAIN"},
      {"LOGIN when PLAIN is not offered", false, true, false, "mailer", "s3cret", true, "LOGIN"},
      {"over STARTTLS", true, false, false, "mailer", "s3cret", true, "PLAIN"},
      {"wrong password", false, false, false, "mailer", "wrong", false, ""},
      {"blank user name: no AUTH even with a password", false, false, false, "  ", "s3cret", true,
       ""},
      {"blank user name where AUTH is required", false, false, true, "", "s3cret", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServerOptions options;
    options.starttls = c.starttls;
    options.user = "mailer:s3cret";
    options.only_login = c.only_login;
    options.require_auth = c.require_auth;
    start(options);
    auto settings = settings_for(*server_);
    settings.username = c.username;
    settings.password = c.password;
    settings.starttls = c.starttls;
    std::optional<std::filesystem::path> ca;
    if (c.starttls) ca = server_->ca_file();
    const auto outcome = SmtpChannel(settings, ca).send(message_to("klant@example.com"));
    EXPECT_EQ(outcome.delivered(), c.delivered) << outcome.detail.value_or("");
    if (!c.delivered) {
      ASSERT_TRUE(outcome.detail);
      // The detail may be shown to users, so the password must not appear in it. Cases that fail
      // need a non-empty password: find("") returns 0, not npos, and this check would then fail.
      EXPECT_EQ(outcome.detail->find(c.password), std::string::npos) << *outcome.detail;
      continue;
    }
    const auto received = server_->messages();
    ASSERT_EQ(received.size(), 1u);
    const auto& envelope = received[0].envelope;
    // Both the mechanism and the login name are what the server recorded, so they show what was
    // really used and not merely what was configured.
    if (!c.mechanism.empty()) {
      EXPECT_EQ(*envelope.find("mechanism")->as_string(), c.mechanism);
      EXPECT_EQ(*envelope.find("login")->as_string(), c.username);
    } else {
      EXPECT_TRUE(envelope.find("mechanism")->is_null());
    }
  }
}

// Needs no server, so start() is not called. The wording of the error is left to the client and
// only has to be there. The second host holds a space, slashes and a question mark, which must
// give a failed outcome and not be taken for parts of a URL.
TEST_F(SmtpChannelTest, UnreachableOrUnusableHostFailsWithTheClientsText) {
  struct Case {
    std::string name;
    std::string host;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"nothing listens", "127.0.0.1", closed_loopback_port()},
      {"not a host name", "mail server/../x?y", 25},
      {"port zero", "127.0.0.1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpSettings settings{
        .host = c.host, .from_email = "a@winkel.nl", .port = c.port, .starttls = false};
    const auto outcome = SmtpChannel(settings).send(message_to("klant@example.com"));
    EXPECT_EQ(outcome.status, DeliveryStatus::Failed);
    ASSERT_TRUE(outcome.detail);
    EXPECT_FALSE(outcome.detail->empty());
  }
}

}  // namespace
}  // namespace brevano::deliver
