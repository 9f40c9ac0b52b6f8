#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvane::kefra {

// The invoice fields that fixed rules find in a document's text, as an ordered map:
//   currency ("EUR", "USD" or "GBP"; always present), total_amount (decimal text, "1210.00") and
//   total_amount_confidence, base_amount, vat_amount, vat_number and vat_confidence,
//   invoice_number and invoice_number_confidence, dates_found (list of text), invoice_date_raw,
//   due_date_raw and due_date_confidence, credit_note_suspected (always present).
// A key is absent when its rule found nothing. Amounts are decimal text with two places so that
// no binary float ever holds money. `ignore_vat_list` holds the company's own tax identifiers
// (trimmed, upper-case), which are never taken as the counterparty's.
nlohmann::ordered_json extract_fields_heuristic(std::string_view text,
                                                const std::set<std::string>& ignore_vat_list);

}  // namespace norvane::kefra
