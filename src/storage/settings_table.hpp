// The one table of settings: every key the system reads, with its default,
// the value get_setting gives when neither the company nor the company
// `default` has a row. Two groups that never share a key: the registry, which
// start-up seeds for `default` (each entry with its description), and the
// read-only defaults, which are never seeded: they apply until a company
// stores a value of its own.
//
// Constant data only; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace brevano::storage {

struct SeededSetting {
  std::string_view key;
  std::string_view value;
  std::string_view description;
};

struct ReadOnlySetting {
  std::string_view key;
  std::string_view value;
};

// The registry, in the order of its writes.
inline constexpr SeededSetting kSeededSettings[] = {
    {"default_currency", "EUR", "Default currency for new documents (ISO 4217)"},
    {"payment_term_days", "30", "Default payment term in days"},
    {"invoice_number_prefix", "", "Optional prefix for invoice numbers"},
    {"legal_form", "eenmanszaak", "Legal form of the company"},
    {"vat_prices_include", "false", "Whether catalog prices are entered including VAT by default"},
    {"company_address", "", "Supplier street address (shown on documents)"},
    {"company_postcode_city", "", "Supplier postcode + city (shown on documents)"},
    {"company_vat", "", "Supplier VAT number (shown on documents)"},
    {"company_commerce_nr", "", "Supplier chamber of commerce (KvK) number (UBL and Peppol)"},
    {"company_iban", "", "Supplier IBAN (shown on documents)"},
    {"company_email", "", "Supplier e-mail (shown on documents)"},
    {"pdf_layout", "modern", "Invoice PDF layout: modern | klassiek | compact"},
    {"pdf_accent_color", "#2563EB", "Accent color (hex) for the built-in PDF"},
    {"pdf_footer", "", "Footer text shown at the bottom of the PDF"},
    {"pdf_renderer", "builtin", "PDF engine: builtin | vexa"},
    {"vexa_url", "http://127.0.0.1:8787", "vexa-serve base URL (external VEXA document engine)"},
    {"vexa_api_token", "", "Optional X-API-Token for vexa-serve"},
    {"ledger_enabled", "false", "Whether the Kastrel bookkeeping coupling is on"},
    {"ledger_url", "", "Kastrel base URL (vantor-connect coupling)"},
    {"ledger_api_token", "", "Kastrel API key (Bearer) for booking"},
    {"smtp_host", "", "SMTP host for sending e-mail (delivery)"},
    {"smtp_port", "587", "SMTP port"},
    {"smtp_username", "", "SMTP username"},
    {"smtp_password", "", "SMTP password"},
    {"smtp_from_email", "", "From e-mail address"},
    {"smtp_from_name", "", "From display name"},
    {"smtp_starttls", "true", "Use STARTTLS for SMTP"},
    {"scheduler_interval_secs", "3600", "Background scheduler interval in seconds"},
    {"recurring_auto", "false", "Let the scheduler generate due recurring invoices automatically"},
    {"dunning_auto", "false", "Let the scheduler send due dunning automatically by e-mail"},
    {"payment_provider", "none", "Online payment provider: none | mollie | stripe"},
    {"mollie_api_key", "", "Mollie API key (encrypted at rest)"},
    {"stripe_api_key", "", "Stripe API key (encrypted at rest)"},
    {"payment_return_url", "", "URL the customer returns to after paying"},
};

inline constexpr ReadOnlySetting kReadOnlySettings[] = {
    {"session_duration_hours", "24"},
    {"enable_quotes", "true"},
    {"enable_orders", "true"},
    {"attach_terms", "false"},
    {"kor", "false"},
    {"share_link_days", "90"},
    {"sepa_creditor_id", ""},
    {"mollie_api_base", "https://api.mollie.com"},
    {"stripe_api_base", "https://api.stripe.com"},
    // The public VIES REST API; also taken when the stored value is blank.
    {"vies_api_base", "https://ec.europa.eu/taxation_customs/vies/rest-api"},
    {"webhook_url", ""},
    {"webhook_secret", ""},
    {"peppol_ap_url", ""},
    {"peppol_api_key", ""},
};

namespace detail {

// Not constexpr, so that naming a key outside the table stops the build here.
inline void not_a_setting_key() {}

consteval ReadOnlySetting find_setting(std::string_view key) {
  for (const auto& entry : kSeededSettings) {
    if (entry.key == key) return {entry.key, entry.value};
  }
  for (const auto& entry : kReadOnlySettings) {
    if (entry.key == key) return entry;
  }
  not_a_setting_key();
  return {};
}

consteval bool keys_are_unique() {
  std::array<std::string_view, std::size(kSeededSettings) + std::size(kReadOnlySettings)> keys{};
  std::size_t count = 0;
  for (const auto& entry : kSeededSettings) keys[count++] = entry.key;
  for (const auto& entry : kReadOnlySettings) keys[count++] = entry.key;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      if (keys[i] == keys[j]) return false;
    }
  }
  return true;
}

static_assert(keys_are_unique(), "a setting key is in the table twice");

}  // namespace detail

// A key of the table with its default, named by its text, as in
// get_setting(pool, company_id, "pdf_layout"). Made at compile time: a key
// the table does not hold does not compile.
class SettingKey {
 public:
  // Implicit, so that a call site names the key as plain text.
  consteval SettingKey(const char* key) : entry_(detail::find_setting(key)) {}

  constexpr std::string_view key() const { return entry_.key; }
  constexpr std::string_view fallback() const { return entry_.value; }

 private:
  ReadOnlySetting entry_;
};

}  // namespace brevano::storage
