// The way every sender gets its e-mail channel: the company's SMTP settings
// read afresh for each message (with the fallback to the company `default`)
// and turned into a dispatcher holding one SmtpChannel. Nothing is cached,
// so a changed setting applies to the next message.
//
//   auto dispatcher = deliver::smtp_dispatcher(*state.pool, *state.secret_key, company);
//   const auto outcome = dispatcher.send(message);
//   if (!outcome.delivered()) return fail(validation("error.delivery.failed"));
//
// Never fails: a settings read that fails counts as the default, and a
// stored password that cannot be decrypted reads as empty (the cipher warns).
// Thread-safe: it only reads the store.
#pragma once

#include <cstdint>
#include <string_view>

#include "auth/secret.hpp"
#include "deliver/delivery.hpp"
#include "deliver/smtp_channel.hpp"
#include "storage/db.hpp"

namespace brevano::deliver {

// `smtp_port`: an optional single "+", then decimal digits only, at most
// 65535; anything else (the empty text, blanks, a sign "-", letters, a
// larger number) gives 587.
std::uint16_t parse_smtp_port(std::string_view text);

// `smtp_starttls`: off only for exactly "false".
bool parse_smtp_starttls(std::string_view text);

// The seven settings in their fixed order (`smtp_password`, revealed with
// `key`, then `smtp_host`, `smtp_port`, `smtp_username`, `smtp_from_email`,
// `smtp_from_name`, `smtp_starttls`); texts are taken as stored, untrimmed.
SmtpSettings read_smtp_settings(storage::Pool& pool, const auth::SecretKey& key,
                                std::string_view company_id);

// A dispatcher with one SmtpChannel made from read_smtp_settings.
DeliveryDispatcher smtp_dispatcher(storage::Pool& pool, const auth::SecretKey& key,
                                   std::string_view company_id);

}  // namespace brevano::deliver
