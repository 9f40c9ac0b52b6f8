#pragma once

#include <optional>

#include "core/time.h"
#include "modules/kefra/services/reading/amount_date_input.h"

namespace norvane::kefra {

// Reading a date from a cell or a text. Never throws.
//
// A date is returned as it is and a timestamp gives its (UTC) calendar date. Text is trimmed; a
// time of day after the first space is dropped ("15/03/2024 10:30"). Then the first layout that
// fits the whole text wins: d/m/Y, m/d/Y, Y-m-d, d-m-Y, d/m/y, m/d/y, Y/m/d, d.m.Y, d.m.y, "April
// 26, 2026", "April 26 2026", "26 April 2026" and the same three with "Apr"; then a written date
// with a Spanish, Catalan, French, German or Dutch month name or short form ("19 de julio de
// 2026", "7. Mai 2014", "3 d'abril de 2024", "29 maart 2014", "Sept 5, 2026"). Day-first therefore
// wins whenever both readings are valid ("03/04/2024" is 3 April), a two-digit year 00-68 is 20xx
// and 69-99 is 19xx. Nothing, "nan" and unreadable values give nullopt; unreadable text and numbers
// log "parse_date: could not parse '<input>'".
std::optional<Date> parse_date(const ParseInput& value);

}  // namespace norvane::kefra
