/*
 * Maps a parsed Cross Industry Invoice onto ExtractedFields. The root name decides the format and
 * with it the table of element names, so one walk through header, parties, settlement and totals
 * serves both schemas. The invoice currency has to be read before the tax totals, which are
 * compared with it, and finish_einvoice_fields comes last, once the amounts are in place. Values
 * taken from the XML get confidence 1.0 where the field carries one.
 */
#include "modules/kefra/services/reading/einvoice_cii.h"

namespace norvane::kefra {

namespace {

// The element names that differ between ZUGFeRD 1 and the current schema.
struct CiiNames {
  // header and transaction sit directly under the root; agreement and settlement are looked up
  // inside transaction, and summation inside settlement.
  const char* header;
  const char* transaction;
  const char* agreement;
  const char* settlement;
  const char* summation;
};

// Both tables are filled by position, so a new or moved member of CiiNames needs the same change
// in each of them.
constexpr CiiNames kCurrent{"ExchangedDocument", "SupplyChainTradeTransaction",
                            "ApplicableHeaderTradeAgreement", "ApplicableHeaderTradeSettlement",
                            "SpecifiedTradeSettlementHeaderMonetarySummation"};
constexpr CiiNames kZugferd1{"HeaderExchangedDocument", "SpecifiedSupplyChainTradeTransaction",
                             "ApplicableSupplyChainTradeAgreement",
                             "ApplicableSupplyChainTradeSettlement",
                             "SpecifiedTradeSettlementMonetarySummation"};

// A party's VAT number (scheme "VA") before its local tax number ("FC").
std::optional<std::string> tax_id(pugi::xml_node party) {
  // Holds the first non-empty number of any other scheme while the loop keeps looking for "VA".
  // With "FC" 123/456 listed before "VA" FR11999999998, the result is still FR11999999998.
  std::optional<std::string> any;
  for (auto registration : children_named(party, "SpecifiedTaxRegistration")) {
    const pugi::xml_node id = child_at(registration, "ID");
    const std::string value = text_at(registration, "ID");
    if (value.empty()) continue;
    if (std::string_view(id.attribute("schemeID").value()) == "VA") return value;
    if (!any) any = value;
  }
  return any;
}

std::optional<std::string> date_at(pugi::xml_node node, std::string_view path) {
  return iso_date(text_at(node, path));
}

}  // namespace

std::optional<EInvoiceReading> read_cii_invoice(const pugi::xml_document& doc) {
  const pugi::xml_node root = doc.document_element();
  // The prefix is left out of the comparison, so rsm:CrossIndustryInvoice matches whatever prefix
  // the sender bound.
  const std::string_view root_name = local_name(root);
  const bool zugferd1 = root_name == "CrossIndustryDocument";
  if (!zugferd1 && root_name != "CrossIndustryInvoice") return std::nullopt;
  const CiiNames& names = zugferd1 ? kZugferd1 : kCurrent;

  EInvoiceReading reading;
  reading.format = zugferd1 ? "zugferd-1" : "factur-x";
  ExtractedFields& f = reading.fields;

  const pugi::xml_node header = child_at(root, names.header);
  if (auto number = text_at(header, "ID"); !number.empty())
    f.invoice_number = Found<std::string>{number, 1.0};
  f.invoice_date_raw = date_at(header, "IssueDateTime/DateTimeString");
  // 381 is the credit note type code. Another code does not settle the matter: a document typed
  // 380 with a negative total is also expected to end up as a credit note.
  f.credit_note_suspected = text_at(header, "TypeCode") == "381";

  const pugi::xml_node transaction = child_at(root, names.transaction);
  const pugi::xml_node agreement = child_at(transaction, names.agreement);
  const pugi::xml_node seller = child_at(agreement, "SellerTradeParty");
  if (auto name = text_at(seller, "Name"); !name.empty())
    f.company_name_known = Found<std::string>{name, 1.0};
  if (auto id = tax_id(seller)) f.vat_number = Found<std::string>{*id, 1.0};
  f.customer_vat_number = tax_id(child_at(agreement, "BuyerTradeParty"));

  const pugi::xml_node settlement = child_at(transaction, names.settlement);
  // Assigned only when the element has text, so a missing code leaves the field's initial value in
  // place.
  if (auto currency = text_at(settlement, "InvoiceCurrencyCode"); !currency.empty())
    f.currency = currency;
  for (auto tax : children_named(settlement, "ApplicableTradeTax")) {
    if (text_at(tax, "TypeCode") != "VAT") continue;
    auto rate = amount_at(tax, zugferd1 ? "ApplicablePercent" : "RateApplicablePercent");
    auto base = amount_at(tax, "BasisAmount");
    auto vat = amount_at(tax, "CalculatedAmount");
    // A breakdown line needs all three amounts; one with a missing or unreadable part is left out
    // rather than filled with zero.
    if (rate && base && vat) f.vat_lines.push_back({*rate, *base, *vat});
  }
  for (auto terms : children_named(settlement, "SpecifiedTradePaymentTerms")) {
    // Terms without a readable due date are passed over, and the first readable one ends the
    // search.
    if (auto due = date_at(terms, "DueDateDateTime/DateTimeString")) {
      f.due_date_raw = Found<std::string>{*due, 1.0};
      break;
    }
  }

  const pugi::xml_node summation = child_at(settlement, names.summation);
  f.base_amount = amount_at(summation, "TaxBasisTotalAmount");
  // A document in a foreign currency may state the tax twice, the second time in the
  // accounting currency; the invoice's own currency is the one to keep.
  for (auto tax_total : children_named(summation, "TaxTotalAmount")) {
    const std::string_view currency = tax_total.attribute("currencyID").value();
    // In a USD invoice that lists EUR 19.00 and then USD 21.00, the EUR figure is taken while
    // nothing is set and then replaced by 21.00. In the reverse order the EUR figure is skipped.
    // An amount without a currencyID counts as the invoice's own.
    if (!currency.empty() && currency != f.currency && f.vat_amount) continue;
    f.vat_amount = Decimal::parse(text_at(tax_total, ""));
  }
  // The grand total goes first because the payable amount can be lower after a prepayment: 172.75
  // against 72.75 due.
  auto total = amount_at(summation, "GrandTotalAmount");
  if (!total) total = amount_at(summation, "DuePayableAmount");
  if (total) f.total_amount = Found<Decimal>{*total, 1.0};
  finish_einvoice_fields(f);
  return reading;
}

}  // namespace norvane::kefra
