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

// The operation type of a sale: the buyer's country decides (Spain domestic, another EU state
// intra-Community services, elsewhere exempt with the right to deduct), the tax identifier's
// prefix only when no country is known, since a buyer outside the EU often has no recognisable
// identifier. Goods deliveries are never derived. Nullopt when neither decides.
std::optional<std::string> derive_income_operation_type(const std::string& vat_number,
                                                        const std::string& country_code);

}  // namespace norvane::kefra
