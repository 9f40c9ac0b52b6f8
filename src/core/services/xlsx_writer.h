#pragma once

#include <string>
#include <vector>

#include "core/services/excel_io.h"

namespace norvane {

// A one-sheet workbook as bytes: the header row in bold (no row when `headers` is empty), then
// every row with every data cell neutralised. Text becomes a text cell (invalid UTF-8 repaired,
// since it would make the file unreadable), numbers and money number cells, dates date cells,
// flags boolean cells. TabularWriteError when the sheet name is not allowed or a cell or the
// table exceeds what a workbook can hold.
std::string xlsx_table_bytes(const std::vector<CellRow>& rows,
                             const std::vector<std::string>& headers,
                             const std::string& sheet_name);

}  // namespace norvane
