#include "modules/kefra/services/reading/pdf_extractor.h"

#include "core/base/log.h"
#include "core/text/unicode.h"
#include "modules/kefra/services/reading/einvoice_pdf_attachment.h"
#include "modules/kefra/services/reading/einvoice_reader.h"
#include "modules/kefra/services/reading/heuristic_company.h"
#include "modules/kefra/services/reading/heuristic_fields.h"
#include "modules/kefra/services/reading/heuristic_identifiers.h"
#include "modules/kefra/services/reading/pdf_extract_filename.h"
#include "modules/kefra/services/reading/pdf_extract_text.h"

namespace norvane::kefra {

namespace {

auto log() {
  return logger("kefra.extract");
}

// Runs an injected lookup; a missing function or one that throws gives the empty answer.
template <typename Result, typename Function, typename... Args>
Result ask(const Function& function, const char* what, Args&&... args) {
  if (!function) return Result{};
  try {
    return function(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    log()->warn("{} lookup failed: {}", what, e.what());
  } catch (...) {
    log()->warn("{} lookup failed", what);
  }
  return Result{};
}

OcrResult run_ocr(const std::filesystem::path& path, const ExtractionContext& context) {
  if (!context.ocr_pdf) {
    log()->warn("OCR is not available in this process: {}", path.string());
    return OcrResult{"", "failed"};
  }
  try {
    return context.ocr_pdf(path);
  } catch (const std::exception& e) {
    log()->error("OCR failed for {}: {}", path.string(), e.what());
  } catch (...) {
    log()->error("OCR failed for {}", path.string());
  }
  return OcrResult{"", "failed"};
}

VatContact valid_utf8(VatContact contact) {
  for (auto* field :
       {&contact.company_name, &contact.addr_line1, &contact.addr_line2, &contact.postcode,
        &contact.city, &contact.country, &contact.phone, &contact.email})
    *field = text::to_valid_utf8(*field);
  return contact;
}

void add_vat_contact(ExtractedFields& fields, const ExtractionContext& context) {
  if (!fields.vat_number) return;
  const auto contact = ask<std::optional<VatContact>>(context.find_company_by_vat, "VAT contact",
                                                      fields.vat_number->value);
  if (contact) fields.vat_contact = valid_utf8(*contact);
}

// A structured e-invoice states its fields, so nothing is guessed around them: only the contact
// with the stated tax identifier is looked up.
void take_einvoice(ExtractionResult& result, EInvoiceReading reading,
                   const ExtractionContext& context) {
  log()->info("{} read as a structured {} invoice", result.filename, reading.format);
  result.structured_format = std::move(reading.format);
  add_vat_contact(reading.fields, context);
  result.extracted = std::move(reading.fields);
}

ExtractedFields read_fields(const std::string& raw_text, const std::optional<std::string>& hint,
                            const ExtractionContext& context) {
  const auto ignore =
      parse_ignore_vat_list(ask<std::string>(context.ignore_vat_list, "ignore_vat_list"));
  ExtractedFields fields = extract_fields_heuristic(raw_text, ignore);
  add_vat_contact(fields, context);

  if (hint && !hint->empty()) {
    if (auto match = fuzzy_match_company_in_text(*hint, raw_text)) {
      fields.company_name_fuzzy = Found<std::string>{match->name, match->confidence};
    }
  }

  std::vector<std::string> known =
      ask<std::vector<std::string>>(context.known_company_names, "known company names");
  for (auto& name : known)
    name = text::to_valid_utf8(name);
  if (!known.empty()) {
    if (auto match = match_known_company(raw_text, known)) {
      fields.company_name_known = Found<std::string>{match->name, match->confidence};
    }
  }
  return fields;
}

}  // namespace

ExtractionResult extract_invoice(const std::filesystem::path& path,
                                 const ExtractionContext& context) {
  ExtractionResult result;
  try {
    result.filename = text::to_valid_utf8(path.filename().string());
    result.pdf_number = parse_pdf_number_from_filename(result.filename);
    result.company_hint = parse_company_from_filename(result.filename);

    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      log()->error("File not found: {}", path.string());
      return result;
    }

    if (is_einvoice_xml_name(result.filename)) {
      if (auto reading = read_einvoice_file(path)) {
        take_einvoice(result, std::move(*reading), context);
      } else {
        log()->warn("Not a readable e-invoice: {}", result.filename);
      }
      return result;
    }

    // A Factur-X / ZUGFeRD PDF's embedded XML is the invoice: it is read instead of the page
    // text, which would only be guessed from.
    if (auto xml = embedded_invoice_xml(path)) {
      if (auto embedded = read_einvoice_xml(*xml)) {
        take_einvoice(result, std::move(*embedded), context);
        return result;
      }
    }

    std::string raw_text;
    if (is_searchable_pdf(path)) {
      result.is_searchable = true;
      raw_text = extract_text_from_pdf(path);
    } else {
      log()->info("Scanned PDF — attempting OCR: {}", result.filename);
      OcrResult ocr = run_ocr(path, context);
      raw_text = std::move(ocr.text);
      result.ocr_reason = ocr.reason;
      result.ocr_used = true;
    }
    result.raw_text = text::to_valid_utf8(raw_text);

    if (text::trim(result.raw_text).empty()) {
      log()->warn("No text extracted (digital or OCR) for: {}", result.filename);
      return result;
    }
    result.extracted = read_fields(result.raw_text, result.company_hint, context);
  } catch (const std::exception& e) {
    log()->error("Extraction failed for {}: {}", path.string(), e.what());
  } catch (...) {
    log()->error("Extraction failed for {}", path.string());
  }
  return result;
}

}  // namespace norvane::kefra
