#include "modules/kefra/services/reading/pdf_read_capability.h"

#include "core/text/unicode.h"
#include "modules/kefra/services/reading/pdf_extract_text.h"

namespace norvane::kefra {

ExtractionResult PdfReadCapability::extract_invoice(const std::filesystem::path& path) const {
  return kefra::extract_invoice(path, context_);
}

std::string PdfReadCapability::extract_text(const std::filesystem::path& path) const {
  return text::to_valid_utf8(extract_text_from_pdf(path));
}

bool PdfReadCapability::is_searchable(const std::filesystem::path& path) const {
  return is_searchable_pdf(path);
}

}  // namespace norvane::kefra
