#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "core/time.h"

namespace norvane::kefra {

// A value as a spreadsheet cell, a form field or a text extract hands it to parse_amount and
// parse_date: nothing (an empty cell or a missing-value marker), text, a whole number, a
// floating-point number, a calendar date or a timestamp. Text is viewed, not copied: the caller
// keeps it alive for the call.
using ParseInput = std::variant<std::monostate, std::string_view, int64_t, double, Date, TimePoint>;

}  // namespace norvane::kefra
