#include "modules/kefra/services/fiscal/tax_identity.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

#include "core/text/unicode.h"

namespace norvane::kefra {

std::string normalise_tax_id(const std::string& vat_number) {
  std::string out;
  for (const char c : vat_number) {
    if (c == ' ' || c == '.' || c == '-' || c == '\t') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

bool is_spanish_tax_id(const std::string& normalised) {
  static const std::regex pattern(R"(^(?:ES)?(?:[A-Z]\d{7}[A-Z0-9]|\d{8}[A-Z]|[XYZ]\d{7}[A-Z])$)");
  return std::regex_match(normalised, pattern);
}

bool is_eu_prefix(const std::string& two_letters) {
  static constexpr std::array<const char*, 28> kPrefixes = {
      "AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "EL", "ES", "FI", "FR", "GR", "HR",
      "HU", "IE", "IT", "LT", "LU", "LV", "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](const char* prefix) { return two_letters == prefix; });
}

namespace {

bool starts_with_two_letters(const std::string& id) {
  return id.size() >= 2 && std::isalpha(static_cast<unsigned char>(id[0])) &&
         std::isalpha(static_cast<unsigned char>(id[1]));
}

std::string sale_type_for_country(const std::string& code) {
  if (code == "ES") return "operacion_interior";
  if (is_eu_prefix(code)) return "prestaciones_servicios_intracomunitarios";
  return "operacion_exenta_con_derecho_a_deduccion";
}

}  // namespace

std::optional<std::string> derive_vat_regime(const std::string& vat_number, bool spanish_invoice) {
  const std::string id = normalise_tax_id(vat_number);
  const std::optional<std::string> undecided =
      spanish_invoice ? std::optional<std::string>("es") : std::nullopt;
  if (id.empty()) return undecided;
  if (is_spanish_tax_id(id)) return "es";
  if (starts_with_two_letters(id)) {
    const std::string prefix = id.substr(0, 2);
    if (prefix == "ES") return "es";
    return is_eu_prefix(prefix) ? "adq_intracomunitaria" : "inversion_sujeto_pasivo";
  }
  return undecided;
}

std::optional<std::string> derive_income_operation_type(const std::string& vat_number,
                                                        const std::string& country_code) {
  std::string country(text::trim(country_code));
  for (char& c : country)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!country.empty()) return sale_type_for_country(country);
  const std::string id = normalise_tax_id(vat_number);
  if (id.empty()) return std::nullopt;
  if (is_spanish_tax_id(id)) return "operacion_interior";
  if (starts_with_two_letters(id)) return sale_type_for_country(id.substr(0, 2));
  return std::nullopt;
}

}  // namespace norvane::kefra
