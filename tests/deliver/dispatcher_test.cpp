// The dispatcher's choice of channel, and how a company's SMTP settings
// become the e-mail channel (parsing, fallback, the revealed password).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "auth/secret.hpp"
#include "deliver/delivery.hpp"
#include "deliver/smtp_channel.hpp"
#include "deliver/smtp_dispatcher.hpp"
#include "storage/db.hpp"
#include "storage/migrations.hpp"
#include "storage/settings.hpp"

namespace brevano::deliver {
namespace {

// SmtpChannel refuses this kind, but a FakeChannel can be told to serve it, so it can stand for a
// match or a miss.
constexpr auto kOtherKind = static_cast<ChannelKind>(3);
// This text comes from the dispatcher itself, when no channel takes the message; the text of a
// failure comes from the channel.
constexpr std::string_view kNoBackend =
    "geen backend voor dit kanaal (later via de distributie-service)";

// A channel that serves one kind, answers a fixed outcome and counts sends.
class FakeChannel : public DeliveryChannel {
 public:
  // The counter is held by reference and belongs to the test, so it must outlive the channel.
  FakeChannel(ChannelKind kind, DeliveryOutcome answer, int& sends)
      : kind_(kind), answer_(std::move(answer)), sends_(sends) {}
  bool supports(ChannelKind kind) const override { return kind == kind_; }
  // A const method may still raise the count, because constness covers the reference and not the
  // int it refers to.
  DeliveryOutcome send(const DeliveryMessage&) const override {
    ++sends_;
    return answer_;
  }

 private:
  ChannelKind kind_;
  DeliveryOutcome answer_;
  int& sends_;
};

TEST(DeliveryDispatcher, AsksTheFirstChannelThatSupportsTheKind) {
  // A channel: the kind it serves and whether it fails.
  using Channel = std::pair<ChannelKind, bool>;
  struct Case {
    std::string name;
    std::vector<Channel> channels;
    ChannelKind message_kind;
    // The expected outcome; its kind is the message's.
    DeliveryStatus status;
    std::string detail;  // empty: none
    // One count per channel, in the order of channels.
    std::vector<int> expected_sends;
  };
  const std::string no_backend(kNoBackend);
  // In the third row the first channel serves another kind and is skipped, the second answers, and
  // the third is not reached: 0, 1, 0. In the last row the first channel fails and the second,
  // which would succeed, is still not tried: 1, 0.
  const std::vector<Case> cases = {
      {"no channels", {}, ChannelKind::Email, DeliveryStatus::NoChannel, no_backend, {}},
      {"no channel for the kind",
       {{ChannelKind::Email, false}},
       kOtherKind,
       DeliveryStatus::NoChannel,
       no_backend,
       {0}},
      {"first supporting channel",
       {{kOtherKind, true}, {ChannelKind::Email, false}, {ChannelKind::Email, true}},
       ChannelKind::Email,
       DeliveryStatus::Sent,
       "",
       {0, 1, 0}},
      {"a failure is final",
       {{ChannelKind::Email, true}, {ChannelKind::Email, false}},
       ChannelKind::Email,
       DeliveryStatus::Failed,
       "nee",
       {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized once before the loop, because each channel keeps a reference to its element and
    // growing the vector could move them. Declared before the dispatcher, it is also destroyed
    // after it.
    std::vector<int> sends(c.channels.size(), 0);
    DeliveryDispatcher dispatcher;
    for (std::size_t i = 0; i < c.channels.size(); ++i) {
      // Left at its defaults, the answer stands for success: the third row expects Sent and no
      // detail from it.
      DeliveryOutcome answer;
      if (c.channels[i].second) {
        answer.detail = "nee";
        answer.status = DeliveryStatus::Failed;
      }
      // add_channel works on an expiring dispatcher and hands the result back, so each round moves
      // the dispatcher out and assigns it again. The order of these calls is the order in which
      // channels are asked.
      dispatcher =
          std::move(dispatcher)
              .add_channel(std::make_unique<FakeChannel>(c.channels[i].first, answer, sends[i]));
    }
    EXPECT_EQ(dispatcher.size(), c.channels.size());
    DeliveryMessage message;
    message.kind = c.message_kind;
    DeliveryOutcome expected;
    // An empty text in the row means that no detail is set, so the field keeps its default.
    if (!c.detail.empty()) expected.detail = c.detail;
    expected.kind = c.message_kind;
    expected.status = c.status;
    EXPECT_EQ(dispatcher.send(message), expected);
    // The outcome alone would not show a needless extra send; the counts do.
    EXPECT_EQ(sends, c.expected_sends);
  }
}

TEST(DeliveryDispatcher, FailedOutcomeIsNoChannelWithTheText) {
  // The kind and the text are passed on as given, and the status is NoChannel, not Failed.
  EXPECT_EQ(
      failed_outcome(kOtherKind, "weg"),
      (DeliveryOutcome{.detail = "weg", .kind = kOtherKind, .status = DeliveryStatus::NoChannel}));
  // An empty text does not turn the outcome into a delivery.
  EXPECT_FALSE(failed_outcome(ChannelKind::Email, "").delivered());
}

TEST(SmtpChannel, SupportsEmailOnly) {
  // Default settings are enough, since the answer depends on the kind and not on a configured
  // host.
  const SmtpChannel channel(SmtpSettings{});
  EXPECT_TRUE(channel.supports(ChannelKind::Email));
  EXPECT_FALSE(channel.supports(kOtherKind));
}

TEST(SmtpChannel, SecurityFollowsStarttlsAndPort) {
  struct Case {
    bool starttls;
    std::uint16_t port;
    SmtpSecurity expected;
  };
  // The starttls flag wins over the port, so 465 with the flag set still means StartTls. Without
  // the flag, 465 selects ImplicitTls and the other ports listed give Plain.
  const std::vector<Case> cases = {
      {true, 587, SmtpSecurity::StartTls}, {true, 465, SmtpSecurity::StartTls},
      {true, 25, SmtpSecurity::StartTls},  {false, 465, SmtpSecurity::ImplicitTls},
      {false, 587, SmtpSecurity::Plain},   {false, 25, SmtpSecurity::Plain},
      {false, 0, SmtpSecurity::Plain},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(smtp_security(c.starttls, c.port), c.expected) << c.starttls << " " << c.port;
  }
}

TEST(SmtpSettingsText, PortAndStarttls) {
  struct PortCase {
    std::string text;
    std::uint16_t expected;
  };
  // A port is at most one plus sign followed by ASCII digits, with a value up to 65535. Leading
  // zeros are fine, so "00465" gives 465, and "0" is kept as a real value. Anything else gives
  // 587: spaces, a second sign, other digits, or a number too large such as 65536.
  const std::vector<PortCase> ports = {
      {"25", 25},     {"+25", 25},  {"0", 0},       {"65535", 65535},
      {"00465", 465}, {"", 587},    {"+", 587},     {"++25", 587},
      {"-25", 587},   {" 25", 587}, {"25 ", 587},   {"2 5", 587},
      {"abc", 587},   {"25a", 587}, {"65536", 587}, {"99999999999999999999", 587},
      {"٢٥", 587},
  };
  for (const auto& c : ports)
    EXPECT_EQ(parse_smtp_port(c.text), c.expected) << "'" << c.text << "'";

  struct TlsCase {
    std::string text;
    bool expected;
  };
  // Only the exact text "false" turns STARTTLS off. Other spellings, "0", "no" and the empty text
  // leave it on, so a mistyped setting does not drop encryption.
  const std::vector<TlsCase> flags = {
      {"false", false}, {"true", true}, {"False", true}, {"FALSE", true}, {" false", true},
      {"false ", true}, {"0", true},    {"", true},      {"no", true},
  };
  for (const auto& c : flags) EXPECT_EQ(parse_smtp_starttls(c.text), c.expected) << c.text;
}

// Gives each test a migrated database of its own in a fresh folder, plus a fixed key for
// encrypting and reading the stored password.
class SmtpSettingsRead : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brevano-deliver-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters in place, so it needs a writable buffer
    // and not a constant string.
    dir_ = ::mkdtemp(pattern.data());
    auto opened = storage::Pool::open((dir_ / "brevano.db").string());
    ASSERT_TRUE(opened) << opened.error().display();
    pool_ = *opened;
    // The migrations have to run before a test stores or reads a setting, because the database
    // file starts out empty.
    auto migrated = storage::run_migrations(*pool_);
    ASSERT_TRUE(migrated) << migrated.error().display();
    key_.fill(7);
  }
  void TearDown() override {
    // The fixture lets go of the database before the folder that holds it is deleted.
    pool_.reset();
    std::error_code ignored;
    // With an error code this overload reports a failed deletion instead of throwing, so cleanup
    // cannot fail the test.
    std::filesystem::remove_all(dir_, ignored);
  }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but
  // carries on.
  void set(std::string_view company, std::string_view key, std::string_view value) {
    ASSERT_TRUE(storage::set_setting(*pool_, company, key, value));
  }

  std::filesystem::path dir_;
  std::shared_ptr<storage::Pool> pool_;
  auth::SecretKey key_{};
};

TEST_F(SmtpSettingsRead, DefaultsWhenNothingIsStored) {
  // A company with nothing stored is not an error: the texts are empty, the port is 587 and
  // STARTTLS is on.
  const auto settings = read_smtp_settings(*pool_, key_, "acme");
  EXPECT_EQ(settings.host, "");
  EXPECT_EQ(settings.username, "");
  EXPECT_EQ(settings.password, "");
  EXPECT_EQ(settings.from_email, "");
  EXPECT_EQ(settings.from_name, "");
  EXPECT_EQ(settings.port, 587);
  EXPECT_TRUE(settings.starttls);
}

TEST_F(SmtpSettingsRead, CompanyValuesOverDefaultsUntrimmedAndPasswordRevealed) {
  set("default", "smtp_host", "mail.default.nl");
  set("default", "smtp_from_name", "Default BV");
  set("default", "smtp_port", "2525");
  set("acme", "smtp_host", " mail.acme.nl ");
  set("acme", "smtp_username", "acme-user");
  set("acme", "smtp_from_email", "info@acme.nl");
  set("acme", "smtp_port", "+25");
  set("acme", "smtp_starttls", "false");
  // Encrypted with the same key that read_smtp_settings gets below; otherwise the password could
  // not be revealed.
  auto stored = auth::encrypt_secret("geheim wachtwoord", key_);
  ASSERT_TRUE(stored);
  set("acme", "smtp_password", *stored);

  // The fallback works per setting, not per company: the host comes from "acme", while from_name,
  // which "acme" lacks, comes from "default". The stored "+25" goes through the port parser and
  // beats the default company's 2525.
  const auto acme = read_smtp_settings(*pool_, key_, "acme");
  EXPECT_EQ(acme.host, " mail.acme.nl ");
  EXPECT_EQ(acme.username, "acme-user");
  EXPECT_EQ(acme.password, "geheim wachtwoord");
  EXPECT_EQ(acme.from_email, "info@acme.nl");
  EXPECT_EQ(acme.from_name, "Default BV");
  EXPECT_EQ(acme.port, 25);
  EXPECT_FALSE(acme.starttls);

  // A plain stored password is its own clear text; one that does not
  // decrypt reads as empty and the send goes ahead without it.
  set("other", "smtp_password", "plain text");
  EXPECT_EQ(read_smtp_settings(*pool_, key_, "other").password, "plain text");
  set("other", "smtp_password", "enc:00ff");
  EXPECT_EQ(read_smtp_settings(*pool_, key_, "other").password, "");
  // No port is stored for "other", so it gets 2525 from the "default" company before the built-in
  // 587 is considered.
  EXPECT_EQ(read_smtp_settings(*pool_, key_, "other").port, 2525);
}

TEST_F(SmtpSettingsRead, DispatcherHoldsOneEmailChannelThatFailsWithoutHost) {
  const auto dispatcher = smtp_dispatcher(*pool_, key_, "acme");
  EXPECT_EQ(dispatcher.size(), 1u);
  DeliveryMessage message;
  message.recipient_email = "klant@example.com";
  // The kind is left at its default, which the e-mail channel accepts. With no host stored the
  // channel itself answers Failed.
  EXPECT_EQ(dispatcher.send(message), (DeliveryOutcome{.detail = "geen SMTP-host ingesteld",
                                                       .status = DeliveryStatus::Failed}));
  message.kind = kOtherKind;
  // For a kind the channel does not support, the dispatcher answers NoChannel, so a missing host
  // and a missing channel stay distinct.
  EXPECT_EQ(dispatcher.send(message).status, DeliveryStatus::NoChannel);
}

}  // namespace
}  // namespace brevano::deliver
