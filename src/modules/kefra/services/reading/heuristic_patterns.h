#pragma once

#include "core/text/regex.h"

namespace norvane::kefra::patterns {

// The fixed regular expressions of the invoice heuristics, compiled once on first use. Each is
// applied exactly as written here: changing one changes which invoices read correctly.

// An EU amount ("1.234,56") on its own, for reading the last amount of a table row.
const text::Regex& eu_amount();

// Totals, in the order the rules are tried.
const text::Regex& total_label_line();    // a total label at line start + an EU amount
const text::Regex& total_table_header();  // a header with a total column + the next line
const text::Regex& euro_marked_amount();  // an EU amount + € or EUR, not in parentheses
const text::Regex& total_any_format();    // a total label + an amount in either format
const text::Regex& any_eu_amount();       // every EU amount, euro marker optional

const text::Regex& base_amount();
const text::Regex& vat_amount();

// Tax identifiers.
const text::Regex& nif_labelled();
const text::Regex& cif_labelled();
const text::Regex& tax_identifier();

// Invoice number: a label, or the looser fallback.
const text::Regex& invoice_number_label();
const text::Regex& invoice_number_fallback();
// A dash with the spaces around it, inside an invoice number.
const text::Regex& spaced_dash();

// Dates.
const text::Regex& numeric_date();
const text::Regex& issue_date();
const text::Regex& due_date_range();
const text::Regex& due_date_single();

const text::Regex& credit_note();
const text::Regex& currency_usd();
const text::Regex& currency_gbp();
const text::Regex& currency_eur();

// Company names.
const text::Regex& legal_suffix();
const text::Regex& leading_number_run();
const text::Regex& trailing_eu_amount();

}  // namespace norvane::kefra::patterns
