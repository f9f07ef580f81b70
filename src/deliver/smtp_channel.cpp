/*
 * Turns one delivery message into one blocking SMTP exchange through libcurl. send first checks
 * the settings, parses both mailboxes and builds the full message text; then it picks the
 * connection mode, builds the URL, sets up a fresh curl handle and performs the transfer, during
 * which curl pulls the text through read_upload. The URL, recipient list, upload cursor and
 * message text are locals of send that curl only points at, so they must stay alive until
 * curl_easy_perform returns. A failed step ends the send with a Failed outcome carrying the
 * reason.
 */
#include "deliver/smtp_channel.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "deliver/mime.hpp"
#include "net/curl_handles.hpp"

namespace brevano::deliver {

namespace {

using net::EasyHandle;
using net::SlistHandle;
using net::UrlHandle;

bool curl_ready() {
  return net::curl_global_ready() == CURLE_OK;
}

DeliveryOutcome failed(std::string detail) {
  return DeliveryOutcome{
      .detail = std::move(detail), .kind = ChannelKind::Email, .status = DeliveryStatus::Failed};
}

// The message as curl reads it for the DATA command.
struct Upload {
  std::string_view data;
  std::size_t offset = 0;
};

// Curl calls this until it returns 0, which ends the message. The offset carries the position
// between calls: 40000 bytes read through a 16384-byte buffer go out as 16384, 16384 and 7232,
// then 0.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& upload = *static_cast<Upload*>(user);
  const auto n = std::min(size * count, upload.data.size() - upload.offset);
  std::memcpy(buffer, upload.data.data() + upload.offset, n);
  upload.offset += n;
  return n;
}

// smtp://host:port/localhost or smtps://...: the path is the name curl
// greets the server with. The host goes in as a URL part of its own, so no
// text in it can change the scheme, port or path.
std::expected<UrlHandle, std::string> smtp_url(const SmtpSettings& settings,
                                               SmtpSecurity security) {
  UrlHandle url(curl_url());
  if (!url) return std::unexpected("out of memory");
  // An IPv6 literal needs its brackets in a URL.
  std::string host = settings.host;
  // ::1 becomes [::1], while a host already in brackets stays as it is. A host text such as
  // mail:25 is wrapped too, so it is never split into a host and a port.
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  const std::string port = std::to_string(settings.port);
  const char* scheme = security == SmtpSecurity::ImplicitTls ? "smtps" : "smtp";
  for (const auto& [part, value] :
       {std::pair{CURLUPART_SCHEME, scheme}, std::pair{CURLUPART_HOST, host.c_str()},
        std::pair{CURLUPART_PORT, port.c_str()}, std::pair{CURLUPART_PATH, "/localhost"}}) {
    // curl_url_set copies the value, so the local host and port strings may go when this function
    // returns. The first part curl refuses ends the loop with its reason.
    if (const auto code = curl_url_set(url.get(), part, value, 0); code != CURLUE_OK) {
      return std::unexpected(curl_url_strerror(code));
    }
  }
  return url;
}

}  // namespace

SmtpSecurity smtp_security(bool starttls, std::uint16_t port) {
  // The flag wins over the port: 465 with STARTTLS on still gives StartTls, 465 with it off
  // ImplicitTls, 587 with it off Plain.
  if (starttls) return SmtpSecurity::StartTls;
  return port == 465 ? SmtpSecurity::ImplicitTls : SmtpSecurity::Plain;
}

SmtpChannel::SmtpChannel(SmtpSettings settings, std::optional<std::filesystem::path> trusted_ca)
    : settings_(std::move(settings)), trusted_ca_(std::move(trusted_ca)) {}

SmtpChannel::~SmtpChannel() {
  // The clear password should not linger in freed memory; growing to the
  // capacity covers what a shorter value left behind.
  settings_.password.resize(settings_.password.capacity());
  // sodium_memzero is not optimised away, as a plain memset just before the memory is freed could
  // be.
  sodium_memzero(settings_.password.data(), settings_.password.size());
}

bool SmtpChannel::supports(ChannelKind kind) const {
  return kind == ChannelKind::Email;
}

DeliveryOutcome SmtpChannel::send(const DeliveryMessage& message) const {
  if (core::is_blank(settings_.host)) return failed("geen SMTP-host ingesteld");
  if (!message.recipient_email || core::is_blank(*message.recipient_email)) {
    return failed("ontvanger heeft geen e-mailadres");
  }
  const auto from = parse_named_mailbox(settings_.from_name, settings_.from_email);
  if (!from) return failed("afzender ongeldig: " + from.error());
  const auto to = parse_named_mailbox(message.recipient_name, *message.recipient_email);
  if (!to) return failed("ontvanger ongeldig: " + to.error());
  const auto domain = from->address.substr(from->address.rfind('@') + 1);
  const auto built = build_message(*from, *to, message.subject, message.body, message.attachments,
                                   new_stamp(domain));
  if (!built) return failed("bericht bouwen mislukt: " + built.error());

  if (!curl_ready()) return failed("curl kon niet worden gestart");
  const auto security = smtp_security(settings_.starttls, settings_.port);
  auto url = smtp_url(settings_, security);
  if (!url) return failed(url.error());
  EasyHandle curl(curl_easy_init());
  if (!curl) return failed("curl kon niet worden gestart");
  CURL* handle = curl.get();

  curl_easy_setopt(handle, CURLOPT_CURLU, url->get());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Without this curl may use signals to time out name lookups, which does not work with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The star matches every host, so a proxy named in the environment is not used.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  // Curl reads these options as long through varargs, hence the casts; 60 seconds arrives as
  // 60000.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kSmtpConnectTimeout).count()));
  // Counts from the start of the transfer, connecting included, so 300000 ms bounds the whole
  // exchange.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kSmtpSendTimeout).count()));
  // Required, not opportunistic: without STARTTLS on offer the send fails.
  curl_easy_setopt(handle, CURLOPT_USE_SSL,
                   security == SmtpSecurity::StartTls ? static_cast<long>(CURLUSESSL_ALL)
                                                      : static_cast<long>(CURLUSESSL_NONE));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (trusted_ca_) curl_easy_setopt(handle, CURLOPT_CAINFO, trusted_ca_->c_str());

  if (!core::is_blank(settings_.username)) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, settings_.username.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, settings_.password.c_str());
    // Left to itself curl prefers CRAM-MD5, DIGEST-MD5 or NTLM when offered;
    // these two alone, PLAIN first, are what the channel promises.
    curl_easy_setopt(handle, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  }

  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from->address.c_str());
  SlistHandle recipients(curl_slist_append(nullptr, to->address.c_str()));
  if (!recipients) return failed("out of memory");
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());

  Upload upload{.data = *built};
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(built->size()));

  // Zeroed so that an empty first byte after a failure means curl wrote no detail, and the general
  // text for the code is used instead.
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    return failed(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
  }
  // Sent means the SMTP server took the message, not that it reached the recipient's mailbox.
  return DeliveryOutcome{
      .detail = std::nullopt, .kind = ChannelKind::Email, .status = DeliveryStatus::Sent};
}

}  // namespace brevano::deliver
