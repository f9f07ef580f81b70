#include "web/settings_registry.hpp"

namespace brevano::web {

namespace {

constexpr RegistrySetting kRegistry[] = {
    {"default_currency", "EUR", "Default currency for new documents (ISO 4217)"},
    {"payment_term_days", "30", "Default payment term in days"},
    {"invoice_number_prefix", "", "Optional prefix for invoice numbers"},
    {"legal_form", "eenmanszaak", "Legal form of the company"},
    {"vat_prices_include", "false", "Whether catalog prices are entered including VAT by default"},
    {"company_address", "", "Supplier street address (shown on documents)"},
    {"company_postcode_city", "", "Supplier postcode + city (shown on documents)"},
    {"company_vat", "", "Supplier VAT number (shown on documents)"},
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

}  // namespace

std::span<const RegistrySetting> settings_registry() {
  return kRegistry;
}

core::Result<void> seed_settings(storage::Pool& pool) {
  for (const auto& setting : kRegistry) {
    // Each row stands alone: a failure keeps the rows before it, and a later
    // start completes the rest.
    auto written = pool.execute(
        "INSERT OR IGNORE INTO settings (company_id, key, value, description) "
        "VALUES ('default', ?1, ?2, ?3)",
        setting.key, setting.value, setting.description);
    if (!written) return core::fail(written.error());
  }
  return {};
}

}  // namespace brevano::web
