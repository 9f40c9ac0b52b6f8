#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane::kefra {

// Small text operations shared by the extraction heuristics and the parsers.

// The lines of a text, split at every line boundary ("\n", "\r\n", "\r", vertical tab, form
// feed, 0x1C-0x1E, NEL, U+2028, U+2029), without the breaks. A final break adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// A value quoted for a log line: 'text', or "text" when it holds a single quote and no double.
std::string quote_for_log(std::string_view text);

// A score in 0..100 (capped at 100) as a confidence with two decimals, rounded from the exact
// binary value of score / 100 (so 84.5 gives 0.84).
double confidence_from_score(double score);

}  // namespace norvane::kefra
