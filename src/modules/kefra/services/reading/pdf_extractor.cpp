#include "modules/kefra/services/reading/pdf_extractor.h"

#include "core/base/log.h"
#include "core/text/unicode.h"
#include "modules/kefra/services/reading/heuristic_company.h"
#include "modules/kefra/services/reading/heuristic_fields.h"
#include "modules/kefra/services/reading/heuristic_identifiers.h"
#include "modules/kefra/services/reading/pdf_extract_filename.h"
#include "modules/kefra/services/reading/pdf_extract_text.h"

namespace norvane::kefra {

namespace {

using json = nlohmann::ordered_json;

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

json contact_details(const VatContact& contact) {
  json details = json::object();
  details["addr_line1"] = text::to_valid_utf8(contact.addr_line1);
  details["addr_line2"] = text::to_valid_utf8(contact.addr_line2);
  details["postcode"] = text::to_valid_utf8(contact.postcode);
  details["city"] = text::to_valid_utf8(contact.city);
  details["country"] = text::to_valid_utf8(contact.country);
  details["phone"] = text::to_valid_utf8(contact.phone);
  details["email"] = text::to_valid_utf8(contact.email);
  return details;
}

void add_fields(json& result, const std::string& raw_text, const std::optional<std::string>& hint,
                const ExtractionContext& context) {
  const auto ignore =
      parse_ignore_vat_list(ask<std::string>(context.ignore_vat_list, "ignore_vat_list"));
  json extracted = extract_fields_heuristic(raw_text, ignore);

  if (extracted.contains("vat_number")) {
    const std::string vat_number = extracted["vat_number"].get<std::string>();
    const auto contact =
        ask<std::optional<VatContact>>(context.find_company_by_vat, "VAT contact", vat_number);
    if (contact) {
      extracted["vat_contact_id"] = contact->id;
      extracted["vat_contact_company_name"] = text::to_valid_utf8(contact->company_name);
      extracted["vat_contact_details"] = contact_details(*contact);
    }
  }

  if (hint && !hint->empty()) {
    if (auto match = fuzzy_match_company_in_text(*hint, raw_text)) {
      extracted["company_name_fuzzy"] = match->name;
      extracted["company_name_confidence"] = match->confidence;
    }
  }

  std::vector<std::string> known =
      ask<std::vector<std::string>>(context.known_company_names, "known company names");
  for (auto& name : known)
    name = text::to_valid_utf8(name);
  if (!known.empty()) {
    if (auto match = match_known_company(raw_text, known)) {
      extracted["company_name_known"] = match->name;
      extracted["company_name_known_confidence"] = match->confidence;
    }
  }
  result["extracted"] = std::move(extracted);
}

}  // namespace

json extract_invoice(const std::filesystem::path& path, const ExtractionContext& context) {
  json result = json::object();
  try {
    const std::string filename = text::to_valid_utf8(path.filename().string());
    const auto pdf_number = parse_pdf_number_from_filename(filename);
    const auto hint = parse_company_from_filename(filename);
    result["filename"] = filename;
    result["pdf_number"] = pdf_number ? json(*pdf_number) : json(nullptr);
    result["company_hint"] = hint ? json(*hint) : json(nullptr);
    result["is_searchable"] = false;
    result["raw_text"] = "";
    result["extracted"] = json::object();
    result["ocr_reason"] = nullptr;

    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      log()->error("File not found: {}", path.string());
      return result;
    }

    std::string raw_text;
    if (is_searchable_pdf(path)) {
      result["is_searchable"] = true;
      raw_text = extract_text_from_pdf(path);
    } else {
      log()->info("Scanned PDF — attempting OCR: {}", filename);
      OcrResult ocr = run_ocr(path, context);
      raw_text = std::move(ocr.text);
      result["ocr_reason"] = ocr.reason ? json(*ocr.reason) : json(nullptr);
      result["ocr_used"] = true;
    }
    raw_text = text::to_valid_utf8(raw_text);
    result["raw_text"] = raw_text;

    if (text::trim(raw_text).empty()) {
      log()->warn("No text extracted (digital or OCR) for: {}", filename);
      return result;
    }
    add_fields(result, raw_text, hint, context);
  } catch (const std::exception& e) {
    log()->error("Extraction failed for {}: {}", path.string(), e.what());
  } catch (...) {
    log()->error("Extraction failed for {}", path.string());
  }
  return result;
}

}  // namespace norvane::kefra
