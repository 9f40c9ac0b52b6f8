#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "modules/kefra/services/ocr/ocr_pdf_text.h"

namespace norvane::kefra {

// The company contact whose tax identifier equals the one found on an invoice.
struct VatContact {
  int64_t id = 0;
  std::string company_name;
  std::string addr_line1;
  std::string addr_line2;
  std::string postcode;
  std::string city;
  std::string country;
  std::string phone;
  std::string email;
};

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

// The extraction result for the PDF at `path`, as an ordered map:
//   filename, pdf_number, company_hint, is_searchable, raw_text, extracted (the fields of
//   extract_fields_heuristic plus vat_contact_id, vat_contact_company_name, vat_contact_details,
//   company_name_fuzzy, company_name_confidence, company_name_known,
//   company_name_known_confidence), ocr_reason, and ocr_used (only when OCR was attempted).
// Never throws: a missing or unreadable file gives empty text and no fields. Text is always
// valid UTF-8 (invalid sequences become U+FFFD), so the result can be sent as JSON as it is.
nlohmann::ordered_json extract_invoice(const std::filesystem::path& path,
                                       const ExtractionContext& context = {});

}  // namespace norvane::kefra
