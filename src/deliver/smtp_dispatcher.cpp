/*
 * Reads one company's SMTP settings from the store, turns the port and STARTTLS texts into values,
 * and wraps the result in a dispatcher with a fresh e-mail channel; a malformed port falls back
 * instead of failing.
 */
#include "deliver/smtp_dispatcher.hpp"

#include <memory>
#include <utility>

#include "storage/settings.hpp"

namespace brevano::deliver {

std::uint16_t parse_smtp_port(std::string_view text) {
  constexpr std::uint16_t kDefault = 587;
  // Only one sign is dropped: +25 gives 25, while ++25 and a lone + give the default.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefault;
  std::uint32_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return kDefault;
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    // Checked after each digit, so value is at most 65535 before the next multiplication and a
    // digit text of any length cannot overflow it.
    if (value > 65535) return kDefault;
  }
  return static_cast<std::uint16_t>(value);
}

bool parse_smtp_starttls(std::string_view text) {
  // The comparison is exact: False, 0 and the empty text leave STARTTLS on.
  return text != "false";
}

SmtpSettings read_smtp_settings(storage::Pool& pool, const auth::SecretKey& key,
                                std::string_view company_id) {
  const auto read = [&](storage::SettingKey setting) {
    return storage::get_setting(pool, company_id, setting);
  };
  SmtpSettings settings;
  {
    std::string stored = read("smtp_password");
    settings.password = auth::reveal_secret(stored, key);
  }
  settings.host = read("smtp_host");
  settings.port = parse_smtp_port(read("smtp_port"));
  settings.username = read("smtp_username");
  settings.from_email = read("smtp_from_email");
  settings.from_name = read("smtp_from_name");
  settings.starttls = parse_smtp_starttls(read("smtp_starttls"));
  return settings;
}

DeliveryDispatcher smtp_dispatcher(storage::Pool& pool, const auth::SecretKey& key,
                                   std::string_view company_id) {
  return DeliveryDispatcher{}.add_channel(
      std::make_unique<SmtpChannel>(read_smtp_settings(pool, key, company_id)));
}

}  // namespace brevano::deliver
