#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::kefra {

// Every numeric date ("15/03/2024", "1-2-24", "21.03.24", "2024/07/05") of the text, in order.
std::vector<std::string> find_all_dates(std::string_view text);

// The issue date as written: after an issue-date label in any of the six languages ("Fecha de
// emisión", "Date of issue", "Rechnungsdatum", "Factuurdatum"; numeric or written in words,
// "19 de julio de 2026"), then after a bare "Date:"; else the first numeric date of the text,
// else its first written date. A label heading a column takes the date in its own column of the
// row below, never simply the row's first date.
std::optional<std::string> find_invoice_date_raw(std::string_view text);

// The due date as written, after a due-date label in Spanish, Catalan, English, French, German or
// Dutch. For a range ("Vencimiento: del 01/03/2024 al 15/03/2024") the end of the range. A label
// heading a column ("Invoice Date: Due Date:" over two dates) takes its own column's date.
std::optional<std::string> find_due_date_raw(std::string_view text);

}  // namespace norvane::kefra
