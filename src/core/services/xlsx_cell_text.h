#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// The shortest text that reads back as the same double, spelled the way Python's str() spells a
// float: "100.0", "-45.5", "1e-05", "1.5e+16", "nan", "inf".
std::string float_text(double value);

// Whether a number format shows its value as a date or time: the built-in date formats
// (ids 14-22 and 45-47) and any format code whose date and time letters (d, m, y, h, s) remain
// once quoted text, escaped characters and bracketed colours or locales are removed.
bool is_date_format(int format_id, std::string_view format_code);

// A date serial as ISO text "YYYY-MM-DD HH:MM:SS" (".ffffff" only with a fraction of a second),
// to the millisecond. The 1900 system counts from 1899-12-30 and keeps Excel's phantom
// 29 February 1900 (serials below 60 move up a day); the 1904 system counts from 1904-01-01.
// A serial below one day is a time of day, "HH:MM:SS". Negative, non-finite and
// beyond-year-9999 serials have no date: nullopt.
std::optional<std::string> serial_date_text(double serial, bool date1904);

// A number cell's stored text as plain decimal text: an integer literal as its digits ("-7"),
// anything with a point or exponent as float_text ("-45.5"); unreadable text as it is.
std::string number_cell_text(std::string_view stored);

// A date cell stored as ISO 8601 text (cell type "d") in the same form as serial_date_text.
std::string iso_date_cell_text(std::string_view stored);

// Resolves the "_xHHHH_" escapes by which workbooks store control characters in text.
std::string unescape_ooxml_text(std::string_view text);

}  // namespace norvane
