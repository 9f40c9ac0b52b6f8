#include "modules/kefra/services/reading/einvoice_ubl.h"

namespace norvane::kefra {

namespace {

std::optional<std::string> party_tax_id(pugi::xml_node party) {
  for (auto scheme : children_named(party, "PartyTaxScheme")) {
    if (auto id = text_at(scheme, "CompanyID"); !id.empty()) return id;
  }
  return std::nullopt;
}

std::string party_name(pugi::xml_node party) {
  if (auto name = text_at(party, "PartyLegalEntity/RegistrationName"); !name.empty()) return name;
  return text_at(party, "PartyName/Name");
}

// The tax total in the document's currency: a second TaxTotal may restate it in another one.
pugi::xml_node own_tax_total(pugi::xml_node root, const std::string& currency) {
  const auto totals = children_named(root, "TaxTotal");
  for (auto total : totals) {
    if (std::string_view(child_at(total, "TaxAmount").attribute("currencyID").value()) == currency)
      return total;
  }
  return totals.empty() ? pugi::xml_node{} : totals.front();
}

}  // namespace

std::optional<EInvoiceReading> read_ubl_invoice(const pugi::xml_document& doc) {
  const pugi::xml_node root = doc.document_element();
  const std::string_view root_name = local_name(root);
  const bool credit_note = root_name == "CreditNote";
  if (!credit_note && root_name != "Invoice") return std::nullopt;

  EInvoiceReading reading;
  const std::string version = text_at(root, "UBLVersionID");
  reading.format = "ubl-" + (version.empty() ? std::string("2.1") : version);
  ExtractedFields& f = reading.fields;

  if (auto number = text_at(root, "ID"); !number.empty())
    f.invoice_number = Found<std::string>{number, 1.0};
  f.invoice_date_raw = iso_date(text_at(root, "IssueDate"));
  auto due = iso_date(text_at(root, "DueDate"));
  if (!due) due = iso_date(text_at(root, "PaymentMeans/PaymentDueDate"));
  if (due) f.due_date_raw = Found<std::string>{*due, 1.0};
  f.credit_note_suspected = credit_note || text_at(root, "InvoiceTypeCode") == "381";
  if (auto currency = text_at(root, "DocumentCurrencyCode"); !currency.empty())
    f.currency = currency;

  const pugi::xml_node supplier = child_at(root, "AccountingSupplierParty/Party");
  if (auto name = party_name(supplier); !name.empty())
    f.company_name_known = Found<std::string>{name, 1.0};
  if (auto id = party_tax_id(supplier)) f.vat_number = Found<std::string>{*id, 1.0};
  f.customer_vat_number = party_tax_id(child_at(root, "AccountingCustomerParty/Party"));

  const pugi::xml_node tax_total = own_tax_total(root, f.currency);
  f.vat_amount = amount_at(tax_total, "TaxAmount");
  for (auto subtotal : children_named(tax_total, "TaxSubtotal")) {
    auto rate = amount_at(subtotal, "TaxCategory/Percent");
    if (!rate) rate = amount_at(subtotal, "Percent");
    auto base = amount_at(subtotal, "TaxableAmount");
    auto vat = amount_at(subtotal, "TaxAmount");
    if (rate && base && vat) f.vat_lines.push_back({*rate, *base, *vat});
  }
  if (auto withheld = amount_at(root, "WithholdingTaxTotal/TaxAmount"))
    f.withholding_amount = Found<Decimal>{*withheld, 1.0};

  const pugi::xml_node totals = child_at(root, "LegalMonetaryTotal");
  f.base_amount = amount_at(totals, "TaxExclusiveAmount");
  auto total = amount_at(totals, "TaxInclusiveAmount");
  if (!total) total = amount_at(totals, "PayableAmount");
  if (total && f.withholding_amount) total = *total - f.withholding_amount->value;
  if (total) f.total_amount = Found<Decimal>{*total, 1.0};
  finish_einvoice_fields(f);
  return reading;
}

}  // namespace norvane::kefra
