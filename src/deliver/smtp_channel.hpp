// SmtpChannel: the e-mail channel. Each send builds the message itself
// (mime.hpp) and hands it to an SMTP server over a connection of its own
// through libcurl; nothing is pooled, queued or retried.
//
// Transport rules, whatever the settings say:
// - STARTTLS unless `starttls` is off, on every port, and then required: a
//   server that does not offer it fails the send before anything else is
//   said; with STARTTLS off, TLS from the first byte on port 465 and plain
//   SMTP on every other port;
// - certificates are verified for the host name;
// - with a user name that is not blank: AUTH PLAIN when the server offers
//   it, else LOGIN; with a blank one no authentication at all;
// - the greeting names "localhost";
// - connecting is given up after 60 seconds, and the whole send is bounded
//   too, so a silent server cannot hold the caller for ever.
// The password is used for the exchange only: never logged, never part of
// an outcome, and wiped when the channel goes.
//
// Thread-safety: a channel only reads its settings; each send uses its own
// curl handle, so a channel may be used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "deliver/delivery.hpp"

namespace brevano::deliver {

struct SmtpSettings {
  std::string host = {};
  std::string username = {};
  std::string password = {};  // in clear (already revealed)
  std::string from_email = {};
  std::string from_name = {};
  std::uint16_t port = 587;
  bool starttls = true;
};

enum class SmtpSecurity {
  StartTls,     // plain connect, then a required upgrade
  ImplicitTls,  // smtps: TLS from the first byte
  Plain,        // no encryption
};

// The connection a channel opens for `starttls` and `port`.
SmtpSecurity smtp_security(bool starttls, std::uint16_t port);

inline constexpr std::chrono::seconds kSmtpConnectTimeout{60};
inline constexpr std::chrono::seconds kSmtpSendTimeout{300};

class SmtpChannel final : public DeliveryChannel {
 public:
  // `trusted_ca`: certificates to trust instead of the system store. Tests
  // only; no setting reaches it.
  explicit SmtpChannel(SmtpSettings settings,
                       std::optional<std::filesystem::path> trusted_ca = std::nullopt);
  ~SmtpChannel() override;
  SmtpChannel(const SmtpChannel&) = delete;
  SmtpChannel& operator=(const SmtpChannel&) = delete;

  // True for Email only.
  bool supports(ChannelKind kind) const override;
  // send_email: Sent, or Failed with the reason (kind Email either way).
  DeliveryOutcome send(const DeliveryMessage& message) const override;

  const SmtpSettings& settings() const { return settings_; }

 private:
  SmtpSettings settings_;
  std::optional<std::filesystem::path> trusted_ca_;
};

}  // namespace brevano::deliver
