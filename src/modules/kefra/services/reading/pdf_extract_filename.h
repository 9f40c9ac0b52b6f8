#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvane::kefra {

// Readers of an invoice file name, all on the base name without its extension
// ("42_Fra 0012_acme.pdf" -> "42_Fra 0012_acme").

// The whole number before the first "_" (42); nullopt, with the warning "Could not extract
// pdf_number from filename: <name>", when that part is not one.
std::optional<long long> parse_pdf_number_from_filename(std::string_view name);

// The last "_"-separated part, trimmed ("acme"); nullopt when the name has no "_".
std::optional<std::string> parse_company_from_filename(std::string_view name);

// "emitted" when the trimmed marker is not empty and occurs in the name, compared without
// regard to case; "received" otherwise (also for an empty or absent marker).
std::string detect_direction_from_filename(std::string_view name,
                                           std::optional<std::string_view> marker);

}  // namespace norvane::kefra
