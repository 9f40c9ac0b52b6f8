#pragma once

#include <optional>
#include <pugixml.hpp>

#include "modules/kefra/services/reading/einvoice_xml.h"

namespace norvane::kefra {

// Reads a UN/CEFACT Cross Industry Invoice: Factur-X / ZUGFeRD 2 (root CrossIndustryInvoice)
// and ZUGFeRD 1 (root CrossIndustryDocument, whose elements carry the older names). Nullopt when
// the root is neither.
std::optional<EInvoiceReading> read_cii_invoice(const pugi::xml_document& doc);

}  // namespace norvane::kefra
