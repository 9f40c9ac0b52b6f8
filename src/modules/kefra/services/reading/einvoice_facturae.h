#pragma once

#include <optional>
#include <pugixml.hpp>

#include "modules/kefra/services/reading/einvoice_xml.h"

namespace norvane::kefra {

// Reads a Spanish Facturae 3.2, 3.2.1 or 3.2.2 file, signed (.xsig, whose XAdES signature sits
// inside the root and is ignored here) or not. A batch of several invoices gives the first.
// Nullopt when the root is not Facturae.
std::optional<EInvoiceReading> read_facturae_invoice(const pugi::xml_document& doc);

}  // namespace norvane::kefra
