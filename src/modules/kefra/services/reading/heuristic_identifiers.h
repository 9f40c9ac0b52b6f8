#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace norvane::kefra {

struct FoundText {
  std::string value;
  double confidence = 0;
};

// The company's own tax identifiers from the `ignore_vat_list` setting: comma-separated, each
// entry trimmed and upper-cased, empty entries dropped.
std::set<std::string> parse_ignore_vat_list(std::string_view setting);

// The counterparty's tax identifier (CIF/NIF). Candidates whose upper-case form is in `ignore`
// (the company's own identifiers) are never taken:
//  1. "NIF", one word, then an identifier: the first such match only (0.9);
//  2. otherwise the first identifier anywhere that is not one labelled "CIF:" (0.75);
//  3. otherwise the first "CIF:" identifier (0.5).
std::optional<FoundText> find_vat_number(std::string_view text,
                                         const std::set<std::string>& ignore);

// The invoice number after a label such as "Nº Factura", "Número de la factura", "Invoice
// number", "Facture n°", "Factuurnummer", "Rechnungsnummer" (0.9), or after a bare "Factura"/
// "Invoice"/"Facture"/"Fra." (0.65). A date, or a postcode opening the line after the label, is
// never taken; the next match is tried. Every dash with the spaces around it becomes one "-"
// ("2024 – 0042" -> "2024-0042").
std::optional<FoundText> find_invoice_number(std::string_view text);

}  // namespace norvane::kefra
