#pragma once

#include <optional>
#include <string>

#include "core/decimal.h"
#include "core/time.h"

namespace norvane::kefra {

// A statement's amount cell: "€", "EUR" and spaces dropped; a comma is the decimal separator
// when it is followed by exactly two final digits (or is the only comma, followed by one digit),
// else commas group thousands: "-1.234,56" is -1234.56, "1,234.56" 1234.56, "12,5" 12.5,
// "1,234" 1234. The text is read exactly and only then kept in cents (half up), as the books
// store amounts: "1.234" gives 1.23. Nothing when empty or unreadable (logged).
std::optional<Decimal> read_bank_amount(const std::string& cell);

// A statement's date cell: day first when both readings fit, a time of day after a space
// dropped, "2025-03-15 00:00:00" from a workbook read as its date. Nothing when empty or
// unreadable (logged).
std::optional<Date> read_bank_date(const std::string& cell);

}  // namespace norvane::kefra
