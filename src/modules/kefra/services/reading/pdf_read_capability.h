#pragma once

#include <filesystem>
#include <string>

#include "core/capabilities.h"
#include "modules/kefra/services/reading/pdf_extractor.h"

namespace norvane::kefra {

inline constexpr const char* kPdfReadCapabilityName = "pdf.read";

// The `pdf.read` capability: what other modules may read from an invoice PDF. None of its
// calls throws.
class PdfReadCapability : public Capability {
 public:
  explicit PdfReadCapability(ExtractionContext context) : context_(std::move(context)) {}

  // The full extraction result, exactly as an import sees it (OCR included for scans).
  ExtractionResult extract_invoice(const std::filesystem::path& path) const;
  // The text of the document's own text layer; empty for a scan (no OCR here).
  std::string extract_text(const std::filesystem::path& path) const;
  // True when the first or second page has text.
  bool is_searchable(const std::filesystem::path& path) const;

 private:
  ExtractionContext context_;
};

}  // namespace norvane::kefra
