#pragma once

#include <string>

#include "core/services/excel_io.h"

namespace norvane {

// Reads one worksheet of an XLSX workbook held in memory as rows of text, values only: a
// formula gives its stored result, a date cell its ISO text ("2025-03-15 00:00:00", from the
// workbook's date system), a number its plain decimal text ("-45.5"), a flag "True"/"False", and
// shared, inline and rich-text strings their whole text. Row i of the result is spreadsheet row
// i + 1, so rows missing from the file come back empty; every row ends at its last non-empty
// cell and cells missing in between are empty text. The first skip_rows rows are dropped.
//
// Hostile input ends in a named failure, never in unbounded work: a damaged or truncated
// archive or part (TabularReadError), a part or table beyond the limits (WorkbookTooLarge), a
// document type declaration in any part (refused outright: workbooks never carry one, and
// entity tricks live there), a missing sheet (WorksheetNotFound).
TextTable read_xlsx_bytes(std::string bytes, const ReadOptions& options = {});

}  // namespace norvane
