#include "modules/kefra/services/reading/heuristic_fields.h"

#include "modules/kefra/services/reading/heuristic_amounts.h"
#include "modules/kefra/services/reading/heuristic_dates.h"
#include "modules/kefra/services/reading/heuristic_identifiers.h"
#include "modules/kefra/services/reading/heuristic_signals.h"

namespace norvane::kefra {

nlohmann::ordered_json extract_fields_heuristic(std::string_view text,
                                                const std::set<std::string>& ignore_vat_list) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  fields["currency"] = detect_currency(text);

  const auto total = find_total_amount(text);
  if (total) {
    fields["total_amount"] = total->value.to_string();
    fields["total_amount_confidence"] = total->confidence;
  }
  const auto base = find_base_amount(text);
  if (base) fields["base_amount"] = base->to_string();
  const auto vat = find_vat_amount(text, total ? std::optional(total->value) : std::nullopt, base);
  if (vat) fields["vat_amount"] = vat->to_string();

  if (auto vat_number = find_vat_number(text, ignore_vat_list)) {
    fields["vat_number"] = vat_number->value;
    fields["vat_confidence"] = vat_number->confidence;
  }
  if (auto number = find_invoice_number(text)) {
    fields["invoice_number"] = number->value;
    fields["invoice_number_confidence"] = number->confidence;
  }

  const auto dates = find_all_dates(text);
  if (!dates.empty()) fields["dates_found"] = dates;
  if (auto issued = find_invoice_date_raw(text)) fields["invoice_date_raw"] = *issued;
  if (auto due = find_due_date_raw(text)) {
    fields["due_date_raw"] = *due;
    fields["due_date_confidence"] = 0.9;
  }

  fields["credit_note_suspected"] = detect_credit_note(text);
  return fields;
}

}  // namespace norvane::kefra
