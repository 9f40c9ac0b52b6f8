#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace norvane::text {

// Largest magnitude a strict integer may have by default.
inline constexpr long long kStrictIntegerLimit = 1000000000;

// A whole number given by a tool that changes invoice IDs, read without guessing: a JSON
// integer (a boolean is not one, and neither is 2.0), or text that, with ASCII white space
// trimmed, is at most 20 characters of an optional "-" and ASCII digits ("+5", "5.0", "1e3",
// full-width or other scripts' digits are refused). Either way within [-limit, limit].
// Nothing when the value is not such a number or lies outside the limits.
std::optional<long long> strict_integer(const nlohmann::json& value,
                                        long long limit = kStrictIntegerLimit);

// The same, for the request member `key`: InvalidInput with "\"<key>\" must be an integer." or
// "\"<key>\" is out of range.".
long long read_strict_integer(const nlohmann::json& value, std::string_view key,
                              long long limit = kStrictIntegerLimit);

}  // namespace norvane::text
