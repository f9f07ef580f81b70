#include "documents/peppol_id.hpp"

#include <string_view>

#include "core/text.hpp"
#include "core/text_filters.hpp"

namespace brevano::documents {

namespace {

// What of the VAT number a scheme takes as the identifier.
enum class IdForm {
  // The VAT number itself, country prefix included.
  Whole,
  // Its digits (Norway's organisation number inside NO...MVA).
  Digits,
  // Belgium's enterprise number: the ten digits, a nine-digit number of the
  // old form with the leading 0 it has since.
  BelgianEnterprise,
  // Sweden's organisation number: the first ten digits.
  SwedishOrganisation,
};

struct VatScheme {
  std::string_view prefix;
  std::string_view scheme;
  IdForm form;
};

// The electronic-address scheme of each country's VAT number, or of its
// business register where the Peppol network has no VAT scheme for it, or
// where its participants register under the register (Belgium).
constexpr VatScheme kVatSchemes[] = {
    {"AD", "9922", IdForm::Whole},
    {"AL", "9923", IdForm::Whole},
    {"AT", "9915", IdForm::Whole},
    {"BA", "9924", IdForm::Whole},
    {"BE", "0208", IdForm::BelgianEnterprise},
    {"BG", "9926", IdForm::Whole},
    {"CH", "9927", IdForm::Whole},
    {"CY", "9928", IdForm::Whole},
    {"CZ", "9929", IdForm::Whole},
    {"DE", "9930", IdForm::Whole},
    {"DK", "0184", IdForm::Whole},
    {"EE", "9931", IdForm::Whole},
    {"EL", "9933", IdForm::Whole},
    {"ES", "9920", IdForm::Whole},
    {"FI", "0213", IdForm::Whole},
    {"FR", "9957", IdForm::Whole},
    {"GB", "9932", IdForm::Whole},
    {"HR", "9934", IdForm::Whole},
    {"HU", "9910", IdForm::Whole},
    {"IE", "9935", IdForm::Whole},
    {"IT", "0211", IdForm::Whole},
    {"LI", "9936", IdForm::Whole},
    {"LT", "9937", IdForm::Whole},
    {"LU", "9938", IdForm::Whole},
    {"LV", "9939", IdForm::Whole},
    {"MC", "9940", IdForm::Whole},
    {"ME", "9941", IdForm::Whole},
    {"MK", "9942", IdForm::Whole},
    {"MT", "9943", IdForm::Whole},
    {"NL", "9944", IdForm::Whole},
    {"NO", "0192", IdForm::Digits},
    {"PL", "9945", IdForm::Whole},
    {"PT", "9946", IdForm::Whole},
    {"RO", "9947", IdForm::Whole},
    {"RS", "9948", IdForm::Whole},
    {"SE", "0007", IdForm::SwedishOrganisation},
    {"SI", "9949", IdForm::Whole},
    {"SK", "9950", IdForm::Whole},
    {"SM", "9951", IdForm::Whole},
    {"TR", "9952", IdForm::Whole},
    {"VA", "9953", IdForm::Whole},
};

constexpr std::string_view kDutchVat = "9944";

// The listed country whose prefix `number` (letters and digits, upper case)
// begins with, when a digit follows it.
const VatScheme* scheme_of(std::string_view number) {
  if (number.size() <= 2 || number.find_first_of("0123456789", 2) == std::string_view::npos) {
    return nullptr;
  }
  for (const VatScheme& entry : kVatSchemes) {
    if (number.starts_with(entry.prefix)) return &entry;
  }
  return nullptr;
}

std::string id_of(const std::string& number, IdForm form) {
  switch (form) {
    case IdForm::Whole:
      return number;
    case IdForm::Digits:
      return core::digits_only(number);
    case IdForm::BelgianEnterprise: {
      std::string digits = core::digits_only(number);
      if (digits.size() == 9) digits.insert(digits.begin(), '0');
      return digits;
    }
    case IdForm::SwedishOrganisation:
      return core::digits_only(number).substr(0, 10);
  }
  return number;
}

}  // namespace

std::string normalised_vat_number(std::string_view vat) {
  return core::to_ascii_upper(core::alphanumeric_only(vat));
}

std::optional<PeppolId> peppol_participant(const std::optional<std::string>& vat,
                                           const std::optional<std::string>& commerce_nr) {
  // A number of punctuation only names no one: "9944:" would be sent.
  if (std::string number = vat ? normalised_vat_number(*vat) : std::string(); !number.empty()) {
    if (const VatScheme* entry = scheme_of(number)) {
      return PeppolId{std::string(entry->scheme), id_of(number, entry->form)};
    }
    return PeppolId{std::string(kDutchVat), std::move(number)};
  }
  if (commerce_nr && !core::is_blank(*commerce_nr)) {
    auto digits = core::digits_only(*commerce_nr);
    if (!digits.empty()) return PeppolId{"0106", std::move(digits)};
  }
  return std::nullopt;
}

std::string peppol_id_text(const PeppolId& participant) {
  return participant.scheme + ":" + participant.id;
}

}  // namespace brevano::documents
