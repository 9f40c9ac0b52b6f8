#pragma once

#include <optional>
#include <pugixml.hpp>

#include "modules/kefra/services/reading/einvoice_xml.h"

namespace norvane::kefra {

// Reads an OASIS UBL Invoice or CreditNote. Nullopt when the root is neither.
std::optional<EInvoiceReading> read_ubl_invoice(const pugi::xml_document& doc);

}  // namespace norvane::kefra
