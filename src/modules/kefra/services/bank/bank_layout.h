#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/services/excel_io.h"

namespace norvane::kefra {

// Every cell of a statement as text: a workbook's first sheet, or a CSV file in UTF-8 or
// Latin-1, separated by commas or semicolons (whichever its lines use), title lines included.
TextTable read_statement(const std::filesystem::path& path, const std::string& original_name);

// Where a statement's data is: the 0-based header row and each used column's field.
struct StatementLayout {
  size_t header_row = 0;
  std::map<size_t, std::string> columns;  // 0-based column to bank field
};

// The header row found from the known Spanish and English header names: the first row naming
// the amount and at least three fields; the first column wins when two name the same field.
// Throws InvalidInput with the message for the user when there is none.
StatementLayout detect_layout(const TextTable& table);

}  // namespace norvane::kefra
