/*
 * Maps a parsed Facturae document onto ExtractedFields, going from the seller and buyer under the
 * root to the first invoice with its header, issue data, tax lines and totals. The tax lines are
 * walked before the totals because the surcharge summed there is needed to split the total output
 * tax. Elements that are missing or empty leave their field unset, and finish_einvoice_fields runs
 * last on the filled fields.
 */
#include "modules/kefra/services/reading/einvoice_facturae.h"

namespace norvane::kefra {

namespace {

// A company name wins; otherwise the parts of a person's name are joined, as in "Ana", "Puig",
// "Vidal" giving "Ana Puig Vidal".
std::string party_name(pugi::xml_node party) {
  if (auto name = text_at(party, "LegalEntity/CorporateName"); !name.empty()) return name;
  std::string name = text_at(party, "Individual/Name");
  for (const char* surname : {"Individual/FirstSurname", "Individual/SecondSurname"}) {
    const std::string part = text_at(party, surname);
    // The space is added only after existing text, so a missing first name or surname leaves no
    // leading or double space.
    if (!part.empty()) name += (name.empty() ? "" : " ") + part;
  }
  return name;
}

std::optional<std::string> tax_id(pugi::xml_node party) {
  std::string id = text_at(party, "TaxIdentification/TaxIdentificationNumber");
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace

std::optional<EInvoiceReading> read_facturae_invoice(const pugi::xml_document& doc) {
  const pugi::xml_node root = doc.document_element();
  if (local_name(root) != "Facturae") return std::nullopt;

  EInvoiceReading reading;
  const std::string version = text_at(root, "FileHeader/SchemaVersion");
  // A file that states no schema version is reported as "facturae-3.2".
  reading.format = "facturae-" + (version.empty() ? std::string("3.2") : version);
  ExtractedFields& f = reading.fields;

  const pugi::xml_node seller = child_at(root, "Parties/SellerParty");
  if (auto name = party_name(seller); !name.empty())
    f.company_name_known = Found<std::string>{name, 1.0};
  if (auto id = tax_id(seller)) f.vat_number = Found<std::string>{*id, 1.0};
  f.customer_vat_number = tax_id(child_at(root, "Parties/BuyerParty"));

  const pugi::xml_node invoice = child_at(root, "Invoices/Invoice");
  const pugi::xml_node header = child_at(invoice, "InvoiceHeader");
  // Series and number are joined with no separator, series first whatever their order in the file:
  // "A-" and "0007" give "A-0007". With only one present, that one is the number.
  const std::string number =
      text_at(header, "InvoiceSeriesCode") + text_at(header, "InvoiceNumber");
  if (!number.empty()) f.invoice_number = Found<std::string>{number, 1.0};
  // OR and CR are the corrective classes (original and copy); a Corrective block says the same.
  const std::string invoice_class = text_at(header, "InvoiceClass");
  // A Corrective element counts by being there, even if it is empty.
  f.credit_note_suspected =
      invoice_class == "OR" || invoice_class == "CR" || child_at(header, "Corrective");

  const pugi::xml_node issue = child_at(invoice, "InvoiceIssueData");
  f.invoice_date_raw = iso_date(text_at(issue, "IssueDate"));
  std::string currency = text_at(issue, "InvoiceCurrencyCode");
  // The currency of the invoice itself takes precedence over the one stated for the batch.
  if (currency.empty()) currency = text_at(root, "FileHeader/Batch/InvoiceCurrencyCode");
  if (!currency.empty()) f.currency = currency;
  if (auto due = iso_date(text_at(invoice, "PaymentDetails/Installment/InstallmentDueDate")))
    f.due_date_raw = Found<std::string>{*due, 1.0};

  // Stays empty unless some line has a non-zero surcharge, so surcharge_amount tells "none" apart
  // from an amount.
  std::optional<Decimal> surcharge;
  for (auto tax : children_named(child_at(invoice, "TaxesOutputs"), "Tax")) {
    auto rate = amount_at(tax, "TaxRate");
    auto base = amount_at(tax, "TaxableBase/TotalAmount");
    auto vat = amount_at(tax, "TaxAmount/TotalAmount");
    if (rate && base && vat) f.vat_lines.push_back({*rate, *base, *vat});
    // Summed independently of the check above, so a line too incomplete for vat_lines still
    // contributes its surcharge.
    if (auto extra = amount_at(tax, "EquivalenceSurchargeAmount/TotalAmount");
        extra && !extra->is_zero())
      surcharge = surcharge.value_or(Decimal{}) + *extra;
  }

  const pugi::xml_node totals = child_at(invoice, "InvoiceTotals");
  f.base_amount = amount_at(totals, "TotalGrossAmountBeforeTaxes");
  // TotalTaxOutputs holds the equivalence surcharge too; the VAT alone is what remains.
  if (auto outputs = amount_at(totals, "TotalTaxOutputs"))
    f.vat_amount = *outputs - surcharge.value_or(Decimal{});
  // For a base of 1000.00 with 210.00 VAT and 52.00 surcharge, the output tax of 262.00 gives a
  // vat_amount of 210.00 and 52.00 here.
  f.surcharge_amount = surcharge;
  // A stated zero means nothing was withheld and leaves the field unset.
  if (auto withheld = amount_at(totals, "TotalTaxesWithheld"); withheld && !withheld->is_zero())
    f.withholding_amount = Found<Decimal>{*withheld, 1.0};
  if (auto total = amount_at(totals, "InvoiceTotal")) f.total_amount = Found<Decimal>{*total, 1.0};
  finish_einvoice_fields(f);
  return reading;
}

}  // namespace norvane::kefra
