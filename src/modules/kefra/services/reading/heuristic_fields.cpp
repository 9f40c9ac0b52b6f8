#include "modules/kefra/services/reading/heuristic_fields.h"

#include <cmath>

#include "modules/kefra/services/reading/heuristic_amounts.h"
#include "modules/kefra/services/reading/heuristic_dates.h"
#include "modules/kefra/services/reading/heuristic_identifiers.h"
#include "modules/kefra/services/reading/heuristic_signals.h"

namespace norvane::kefra {

namespace {

const Decimal kCent = Decimal::from_cents(1);

bool within_a_cent(Decimal a, Decimal b) {
  return (a - b).abs() <= kCent;
}

// Base and VAT: their labels first; what is missing is read from the totals row the total came
// from, when that row adds up (with the withholding, when the row shows one and no label did),
// else from a "Total" row of a VAT summary whose two figures add up to the total; the VAT, when no
// VAT line exists at all, is what is left of the total.
void read_base_and_vat(std::string_view text, const std::optional<TotalAmount>& total,
                       ExtractedFields& fields) {
  std::optional<Decimal> base = find_base_amount(text);
  const VatLines vat_lines = find_vat_lines(text);
  std::optional<Decimal> vat = vat_lines.amount;
  if (total && (!base || !vat)) {
    if (const auto row = base_and_vat_from_row(total->row, total->value)) {
      if (!base && !vat) {
        base = row->base;
        vat = row->vat;
        if (row->withholding && !fields.withholding_amount) {
          fields.withholding_amount = Found<Decimal>{*row->withholding, 0.75};
        }
      } else if (!base && *vat == row->vat) {
        base = row->base;
      } else if (!vat && *base == row->base) {
        vat = row->vat;
      }
    }
  }
  if (total && !base && !vat) {
    if (const auto summary = base_and_vat_from_summary(text, total->value)) {
      base = summary->base;
      vat = summary->vat;
    }
  }
  if (!vat && !vat_lines.labelled) {
    const auto withholding =
        fields.withholding_amount ? std::optional(fields.withholding_amount->value) : std::nullopt;
    vat = find_vat_amount(text, total ? std::optional(total->value) : std::nullopt, base,
                          withholding, fields.surcharge_amount);
  }
  fields.base_amount = base;
  fields.vat_amount = vat;
}

double halved(double confidence) {
  return std::round(confidence * 50.0) / 100.0;
}

// Base + VAT + surcharge - withholding must give the total. When the figures disagree and
// another total label of the document gives exactly that sum (the amount payable after
// withholding beside the invoice total, say), that one is the total; otherwise the total keeps
// its figure with half its confidence and the result says why.
void check_amounts(std::string_view text, ExtractedFields& fields) {
  if (!fields.total_amount || !fields.base_amount || !fields.vat_amount) return;
  Decimal expected = *fields.base_amount + *fields.vat_amount;
  if (fields.surcharge_amount) expected += *fields.surcharge_amount;
  if (fields.withholding_amount) expected -= fields.withholding_amount->value;
  auto& total = *fields.total_amount;
  if (!within_a_cent(total.value, expected)) {
    for (const Decimal candidate : labelled_totals(text)) {
      if (within_a_cent(candidate, expected)) {
        total.value = candidate;
        break;
      }
    }
  }
  fields.amounts_consistent = within_a_cent(total.value, expected);
  if (*fields.amounts_consistent) return;
  total.confidence = halved(total.confidence);
  std::string message = "total " + total.value.to_string() + " differs from base " +
                        fields.base_amount->to_string() + " + VAT " +
                        fields.vat_amount->to_string();
  if (fields.surcharge_amount) message += " + surcharge " + fields.surcharge_amount->to_string();
  if (fields.withholding_amount) {
    message += " - withholding " + fields.withholding_amount->value.to_string();
  }
  fields.amounts_check_message = message + " = " + expected.to_string();
}

}  // namespace

ExtractedFields extract_fields_heuristic(std::string_view text,
                                         const std::set<std::string>& ignore_vat_list) {
  ExtractedFields fields;
  fields.currency = detect_currency(text);

  const auto total = find_total_amount(text);
  if (total) fields.total_amount = Found<Decimal>{total->value, total->confidence};
  if (auto withholding = find_withholding_amount(text)) {
    fields.withholding_amount = Found<Decimal>{*withholding, 0.9};
  }
  fields.surcharge_amount = find_surcharge_amount(text);
  read_base_and_vat(text, total, fields);
  check_amounts(text, fields);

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
