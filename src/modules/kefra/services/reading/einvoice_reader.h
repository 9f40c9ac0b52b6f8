#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "modules/kefra/services/reading/einvoice_xml.h"

namespace norvane::kefra {

// Whether a file name is one a structured e-invoice comes as: ".xml", or ".xsig" for a signed
// Facturae (case ignored).
bool is_einvoice_xml_name(const std::string& name);

// The e-invoice in `xml`, whichever of CII (Factur-X / ZUGFeRD), Facturae or UBL its root
// names. Nullopt for malformed or oversized XML and for any other document. Never throws.
std::optional<EInvoiceReading> read_einvoice_xml(std::string_view xml);

// The same for the file at `path`, refused unread past the size limit.
std::optional<EInvoiceReading> read_einvoice_file(const std::filesystem::path& path);

}  // namespace norvane::kefra
