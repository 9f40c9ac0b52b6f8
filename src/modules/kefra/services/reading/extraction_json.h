#pragma once

#include <nlohmann/json.hpp>

#include "modules/kefra/services/reading/extraction_result.h"

namespace norvane::kefra {

// The extraction result as the import answers and the extract command print it: absent fields
// are absent keys, amounts are decimal text with two places ("1210.00"), and each found value
// carries its "<name>_confidence" beside it. Found by argument-dependent lookup, so
// `nlohmann::ordered_json json = result;` works.
void to_json(nlohmann::ordered_json& json, const ExtractedFields& fields);
void to_json(nlohmann::ordered_json& json, const ExtractionResult& result);

}  // namespace norvane::kefra
