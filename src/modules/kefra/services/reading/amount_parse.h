#pragma once

#include <optional>
#include <string>

#include "core/decimal.h"
#include "modules/kefra/services/reading/amount_date_input.h"

namespace norvane::kefra {

// Reading an amount from text in European ("1.234,56 €") or US ("$1,234.56") notation, or from a
// spreadsheet cell. Never throws; what cannot be read gives nullopt and, for text, the warning
// "parse_amount: could not parse '<input>'".
//
// Text: the currency markers "€", "EUR", "$", "USD", "£", "GBP" and all spaces are removed, then
//  - with both "." and ",", the one that comes last is the decimal separator;
//  - with "," only, it is the decimal separator when it occurs once with one or two characters
//    after it, otherwise a thousands separator;
//  - with "." only, the dots are thousands separators only when the last group has exactly three
//    characters, the rest is all digits and there is more than one dot or more than four digits
//    ("12.345" is 12345, "1.234.567" is 1234567, but "1.234" stays 1.234).
// Numbers are taken at their value (a cell holding 12.345 is 12.345: the separator rules are for
// text only). Nothing, "nan", dates and timestamps give nullopt.

// The exact value as plain decimal text: an optional "-", the integer part without leading
// zeros, and the fraction as written ("45.00 EUR" -> "45.00", "1.234" -> "1.234",
// "1e3" -> "1000"). Values that would need more than 60 digits are refused.
std::optional<std::string> parse_amount_text(const ParseInput& value);

// The same value as money: rounded half up to two places ("1.234" -> 1.23, "0.005" -> 0.01);
// nullopt as above and also when the value is beyond Decimal's range.
std::optional<Decimal> parse_amount(const ParseInput& value);

}  // namespace norvane::kefra
