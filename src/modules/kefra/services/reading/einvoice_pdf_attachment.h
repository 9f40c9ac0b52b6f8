#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norvane::kefra {

// The CII invoice XML a Factur-X or ZUGFeRD PDF carries as an embedded file (factur-x.xml,
// zugferd-invoice.xml, ZUGFeRD-invoice.xml, xrechnung.xml; names compared without case), decoded.
// Nullopt when the PDF has none, cannot be read, or the attachment is larger than an e-invoice
// may be. Never throws. Only the attachment's name is used: no path in the PDF is followed.
std::optional<std::string> embedded_invoice_xml(const std::filesystem::path& pdf);

}  // namespace norvane::kefra
