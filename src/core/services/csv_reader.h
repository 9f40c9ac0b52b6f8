#pragma once

#include <cstdint>
#include <string_view>

#include "core/services/excel_io.h"

namespace norvane {

// Splits CSV text into records the way spreadsheet programs write it: fields separated by
// `delimiter`, double quotes around a field that holds separators, quotes ("" inside) or line
// breaks, and records ended by CRLF, LF or a lone CR, mixed freely. An empty line is an empty
// record. Damage never fails: a quote inside an unquoted field is kept as text, characters after
// a closing quote join the field, and a quoted field left open at the end of the text keeps
// everything up to the end. A table whose strings would take more than `max_table_bytes` of
// memory is refused with WorkbookTooLarge.
TextTable parse_csv(std::string_view text, char delimiter = ',',
                    size_t max_table_bytes = SIZE_MAX);

// A CSV file's bytes, decoded (see decode_text_file), parsed, with the first skip_rows records
// dropped.
TextTable read_csv_bytes(std::string_view bytes, const ReadOptions& options = {});

}  // namespace norvane
