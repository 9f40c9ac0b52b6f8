#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::kefra {

// Every numeric date ("15/03/2024", "1-2-24") of the text, in order.
std::vector<std::string> find_all_dates(std::string_view text);

// The issue date as written: after an issue-date label ("Fecha de emisión", "Date of issue",
// numeric or "April 26, 2026"), else the first numeric date of the text.
std::optional<std::string> find_invoice_date_raw(std::string_view text);

// The due date as written, after a due-date label in Spanish, Catalan, English or German. For a
// range ("Vencimiento: del 01/03/2024 al 15/03/2024") the end of the range.
std::optional<std::string> find_due_date_raw(std::string_view text);

}  // namespace norvane::kefra
