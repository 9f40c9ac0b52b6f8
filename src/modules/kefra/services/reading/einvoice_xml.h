#pragma once

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.h"
#include "modules/kefra/services/reading/extraction_result.h"

namespace norvane::kefra {

// What a structured e-invoice reader gives: the format it read ("factur-x", "facturae-3.2.1",
// "ubl-2.1") and the fields, every one copied from the document rather than guessed.
struct EInvoiceReading {
  std::string format;
  ExtractedFields fields;
};

// Larger documents are refused unread: no real invoice comes near it, and it bounds the memory
// a hostile file can claim.
inline constexpr size_t kMaxEInvoiceXmlBytes = 20u * 1024 * 1024;

// Parses `xml` into `doc`. pugixml neither fetches external entities nor expands a DTD's, so a
// document can reach nothing outside its own bytes. False on a parse error or an oversized text.
bool parse_einvoice_xml(std::string_view xml, pugi::xml_document& doc);

// An element's name without its namespace prefix ("rsm:ExchangedDocument" -> "ExchangedDocument").
// The formats are read by local names so that any prefix a producer chose reads the same.
std::string_view local_name(pugi::xml_node node);

// The first element down `path` ("A/B/C", local names), or an empty node.
pugi::xml_node child_at(pugi::xml_node node, std::string_view path);
// Every direct child element called `name`.
std::vector<pugi::xml_node> children_named(pugi::xml_node node, std::string_view name);

// The trimmed text of the element at `path`; empty when missing.
std::string text_at(pugi::xml_node node, std::string_view path);
// The amount at `path`, when present and a plain decimal number.
std::optional<Decimal> amount_at(pugi::xml_node node, std::string_view path);

// "20130305" (UN/CEFACT format 102) or "2013-03-05" as "2013-03-05"; anything else: nullopt.
std::optional<std::string> iso_date(std::string_view text);

// What every reader does last: a negative total marks a credit note whatever the document type
// says (a ZUGFeRD 1 correction is type 380 with negative amounts), and amounts_consistent (with
// its message when the figures disagree) is filled from total, base, VAT, surcharge and
// withholding, as the text reader does. The figures themselves stay as written.
void finish_einvoice_fields(ExtractedFields& fields);

}  // namespace norvane::kefra
