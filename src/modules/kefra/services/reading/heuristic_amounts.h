#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/decimal.h"

namespace norvane::kefra {

// An invoice total found in a text, with the rule that found it (1 to 5, tried in order), the
// confidence that goes with that rule and the line it was read from (for reading the base and
// VAT of the same totals row).
struct TotalAmount {
  Decimal value;
  double confidence = 0;
  int rule = 0;
  std::string_view row;
};

// The invoice total: the first of the five rules that gives a value above zero. Figures are read
// in either notation ("1.234,56", "1,234.56"); a figure is always whole, never the start of a
// longer one.
//  1. a total label at the start of a line followed by its figure (0.9). Labels that can only
//     mean the invoice total ("Total factura", "Importe total", "Total a pagar", "Grand total",
//     "Total TTC", "Rechnungsbetrag", "Totaal incl. BTW", with an optional currency after them)
//     are looked for before a bare "Total", which also heads VAT summaries. When the rest of the
//     line is a row of figures ("Total facture 24.99 5.00 29.99"), its last figure;
//  2. a totals table: a header with a total column (a total label, or a line ending in "Total"
//     that also names the base and the VAT and no line-item column); the last figure of the row
//     under it, or of the last row of figures that follows (the sum row) (0.85);
//  3. the last figure followed by € or EUR, not in parentheses (0.75);
//  4. the last total label (also "amount due", "balance due") followed by an amount in either
//     number format, optionally after a currency marker (0.85);
//  5. the largest figure written in the document's own notation, ignoring those with seven or
//     more integer digits (0.4).
std::optional<TotalAmount> find_total_amount(std::string_view text);

// Every value a total label (rule 1) gives, in order: the candidates a consistency check may
// choose among.
std::vector<Decimal> labelled_totals(std::string_view text);

// The taxable base: after a taxable-base label ("Base imponible", "Taxable amount", "Net",
// "Total HT", "Nettobetrag", "Exclusief BTW"), else after the last "Subtotal" (the one before the
// taxes); above zero. Bases listed per VAT rate are added up.
std::optional<Decimal> find_base_amount(std::string_view text);

// Whether a VAT label line with a figure exists, and its amount. A total-VAT label ("Total IVA")
// wins; otherwise the VAT lines, added up when they name different rates ("IVA 21%", "IVA
// 10%"). A label line whose figure cannot be read gives no amount.
struct VatLines {
  bool labelled = false;
  std::optional<Decimal> amount;
};
VatLines find_vat_lines(std::string_view text);

// The VAT amount: the labelled amount (zero or more). Only when no VAT label line exists at all:
// total - base + withholding - surcharge, when total and base are known and that is not negative.
std::optional<Decimal> find_vat_amount(std::string_view text, const std::optional<Decimal>& total,
                                       const std::optional<Decimal>& base,
                                       const std::optional<Decimal>& withholding = std::nullopt,
                                       const std::optional<Decimal>& surcharge = std::nullopt);

// The equivalence surcharge ("Recargo de equivalencia 5,2%"), summed over its rates.
std::optional<Decimal> find_surcharge_amount(std::string_view text);

// The income-tax withholding ("Retención IRPF 15%", "IRPF -15 %"), as a positive amount.
std::optional<Decimal> find_withholding_amount(std::string_view text);

// Base and VAT read from the row the total came from, when it is a totals row whose last figure
// is the sum of two figures before it ("3,20 3,20 0,67 EUR 3,87": base 3,20, VAT 0,67), or that
// sum less a figure written negative after them, the withholding ("1.000,00 210,00 -150,00
// 1.060,00").
// Base and VAT from a VAT summary row under a bare "Total" label ("Total 4,95 € 1,04 €") whose
// two figures add up to the invoice total.
struct BaseAndVat;
std::optional<BaseAndVat> base_and_vat_from_summary(std::string_view text, Decimal total);

struct BaseAndVat {
  Decimal base;
  Decimal vat;
  std::optional<Decimal> withholding;
};
std::optional<BaseAndVat> base_and_vat_from_row(std::string_view row, Decimal total);

}  // namespace norvane::kefra
