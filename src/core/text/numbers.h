#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace norvane::text {

// A whole number written as text the way a person or a form sends it: white space around it
// (text::trim), one optional sign, and decimal digits of any script ("１２" reads 12). Anything
// else, or a number out of range, gives nothing.
std::optional<long long> parse_whole_number(std::string_view text);

// A JSON value read as a whole number: an integer, a float without a fraction, or text that
// parse_whole_number reads. Booleans, fractions and everything else give nothing.
std::optional<long long> whole_number(const nlohmann::json& value);

}  // namespace norvane::text
