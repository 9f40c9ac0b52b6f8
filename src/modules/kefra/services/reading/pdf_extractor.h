#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modules/kefra/services/ocr/ocr_pdf_text.h"
#include "modules/kefra/services/reading/extraction_result.h"

namespace norvane::kefra {

// The lookups that need the database or native tools, injected so the extraction itself stays a
// pure function of the file. An unset function counts as "nothing found"; a function that throws
// counts the same (and is logged), so no lookup can break an import.
struct ExtractionContext {
  // The raw `ignore_vat_list` setting ("B12345678,A87654321").
  std::function<std::string()> ignore_vat_list;
  // The first non-archived company contact whose tax identifier is exactly `vat_number`.
  std::function<std::optional<VatContact>(const std::string& vat_number)> find_company_by_vat;
  // Distinct non-empty `company_name` values of validated movements that have a document.
  std::function<std::vector<std::string>()> known_company_names;
  // The detailed OCR of every page of a PDF without a text layer (ocr_pdf_detailed with the
  // process's OcrSetup). Unset: scanned documents stay without text and `ocr_reason` is
  // "failed".
  std::function<OcrResult(const std::filesystem::path&)> ocr_pdf;
};

// What the PDF at `path` says: the fields of extract_fields_heuristic, completed by the
// context's lookups. A structured e-invoice is read exactly instead: an ".xml" or ".xsig" file
// (Factur-X CII, Facturae, UBL) and a PDF carrying a Factur-X / ZUGFeRD XML give the document's
// own fields, with `structured_format` saying which. Never throws: a missing or unreadable file
// gives empty text and no fields. Text is always valid UTF-8 (invalid sequences become U+FFFD), so
// the result can be sent as JSON as it is.
ExtractionResult extract_invoice(const std::filesystem::path& path,
                                 const ExtractionContext& context = {});

}  // namespace norvane::kefra
