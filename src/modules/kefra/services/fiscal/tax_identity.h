#pragma once

#include <optional>
#include <string>

namespace norvane::kefra {

// A tax identifier as it is compared: spaces, dots and hyphens removed, upper-cased.
std::string normalise_tax_id(const std::string& vat_number);
// An optional "ES" and a company CIF, a personal NIF or a foreigner's NIE.
bool is_spanish_tax_id(const std::string& normalised);
// A VAT prefix of an EU member state (Greece as both EL and GR).
bool is_eu_prefix(const std::string& two_letters);

// The VAT regime of an expense from its supplier's tax identifier: `es` for a Spanish supplier,
// `adq_intracomunitaria` for one of another EU state, `inversion_sujeto_pasivo` for one outside
// the EU. An empty or unrecognisable identifier counts as Spanish on a Spanish invoice; otherwise
// no decision is made (nullopt).
std::optional<std::string> derive_vat_regime(const std::string& vat_number,
                                             bool spanish_invoice = true);

}  // namespace norvane::kefra
