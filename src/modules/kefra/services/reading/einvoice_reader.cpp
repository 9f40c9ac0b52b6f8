/*
 * Finds out which e-invoice format some XML is by parsing it once and offering the same tree to
 * each format reader in turn. A file goes through the same path after its size has been checked.
 * Every failure ends as nullopt.
 */
#include "modules/kefra/services/reading/einvoice_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "modules/kefra/services/reading/einvoice_cii.h"
#include "modules/kefra/services/reading/einvoice_facturae.h"
#include "modules/kefra/services/reading/einvoice_ubl.h"

namespace norvane::kefra {

bool is_einvoice_xml_name(const std::string& name) {
  std::string extension = std::filesystem::path(name).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".xml" || extension == ".xsig";
}

std::optional<EInvoiceReading> read_einvoice_xml(std::string_view xml) {
  try {
    pugi::xml_document doc;
    if (!parse_einvoice_xml(xml, doc)) return std::nullopt;
    // The CII and Facturae readers give nullopt on a foreign root, which is what lets the next one
    // try.
    if (auto reading = read_cii_invoice(doc)) return reading;
    if (auto reading = read_facturae_invoice(doc)) return reading;
    return read_ubl_invoice(doc);
  } catch (const std::exception&) {
    return std::nullopt;  // only allocation can throw here
  }
}

std::optional<EInvoiceReading> read_einvoice_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // Checked before opening, so an oversized file is never loaded into memory.
  if (ec || size == 0 || size > kMaxEInvoiceXmlBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return read_einvoice_xml(xml);
}

}  // namespace norvane::kefra
