#pragma once

#include <set>
#include <string>
#include <string_view>

#include "modules/kefra/services/reading/extraction_result.h"

namespace norvane::kefra {

// The invoice fields that fixed rules find in a document's text (the lookup fields stay empty).
// When total, base and VAT are all found, base + VAT + surcharge - withholding is checked against
// the total: a disagreement of more than a cent halves the total's confidence and is described in
// `amounts_check_message`.
// `ignore_vat_list` holds the company's own tax identifiers (trimmed, upper-case), which are
// never taken as the counterparty's.
ExtractedFields extract_fields_heuristic(std::string_view text,
                                         const std::set<std::string>& ignore_vat_list);

}  // namespace norvane::kefra
