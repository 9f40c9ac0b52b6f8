#include "modules/kefra/services/reading/heuristic_fields.h"

#include "modules/kefra/services/reading/heuristic_amounts.h"
#include "modules/kefra/services/reading/heuristic_dates.h"
#include "modules/kefra/services/reading/heuristic_identifiers.h"
#include "modules/kefra/services/reading/heuristic_signals.h"

namespace norvane::kefra {

ExtractedFields extract_fields_heuristic(std::string_view text,
                                         const std::set<std::string>& ignore_vat_list) {
  ExtractedFields fields;
  fields.currency = detect_currency(text);

  if (const auto total = find_total_amount(text)) {
    fields.total_amount = Found<Decimal>{total->value, total->confidence};
  }
  fields.base_amount = find_base_amount(text);
  fields.vat_amount = find_vat_amount(
      text, fields.total_amount ? std::optional(fields.total_amount->value) : std::nullopt,
      fields.base_amount);

  if (auto vat_number = find_vat_number(text, ignore_vat_list)) {
    fields.vat_number = Found<std::string>{vat_number->value, vat_number->confidence};
  }
  if (auto number = find_invoice_number(text)) {
    fields.invoice_number = Found<std::string>{number->value, number->confidence};
  }

  fields.dates_found = find_all_dates(text);
  fields.invoice_date_raw = find_invoice_date_raw(text);
  if (auto due = find_due_date_raw(text)) fields.due_date_raw = Found<std::string>{*due, 0.9};

  fields.credit_note_suspected = detect_credit_note(text);
  return fields;
}

}  // namespace norvane::kefra
