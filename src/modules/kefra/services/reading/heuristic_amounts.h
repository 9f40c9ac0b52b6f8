#pragma once

#include <optional>
#include <string_view>

#include "core/decimal.h"

namespace norvane::kefra {

// An invoice total found in a text, with the rule that found it (1 to 5, tried in order) and the
// confidence that goes with that rule.
struct TotalAmount {
  Decimal value;
  double confidence = 0;
  int rule = 0;
};

// Reads an EU amount ("1.234,56"): dots deleted, the comma made the decimal point. Values beyond
// Decimal's range give nullopt.
std::optional<Decimal> read_eu_amount(std::string_view text);

// The invoice total: the first of the five rules that gives a value above zero
//  1. a total label at the start of a line followed by an EU amount (0.9);
//  2. a table header with a total column: the last EU amount of the next line (0.85);
//  3. the last EU amount followed by € or EUR, not in parentheses (0.75);
//  4. the last total label (also "amount due", "balance due") followed by an amount in either
//     number format, optionally after a currency marker (0.85);
//  5. the largest EU amount of the text, ignoring those with seven or more integer digits (0.4).
std::optional<TotalAmount> find_total_amount(std::string_view text);

// The taxable base after a "Subtotal"/"Base imponible"/"Base" label at line start; above zero.
std::optional<Decimal> find_base_amount(std::string_view text);

// The VAT amount after an "IVA"/"VAT"/"Tax"/"Impuesto" label at line start (zero or more). Only
// when no such label line exists at all: total - base, when both are known and that is not
// negative.
std::optional<Decimal> find_vat_amount(std::string_view text, const std::optional<Decimal>& total,
                                       const std::optional<Decimal>& base);

}  // namespace norvane::kefra
