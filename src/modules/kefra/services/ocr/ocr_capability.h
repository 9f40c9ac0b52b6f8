#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/capabilities.h"
#include "modules/kefra/services/ocr/ocr_pdf_text.h"
#include "modules/kefra/services/ocr/ocr_setup.h"

namespace norvane::kefra {

inline constexpr const char* kOcrCapabilityName = "ocr";

// The `ocr` capability: OCR of a scanned PDF and its searchable copy, for other modules.
class OcrCapability : public Capability {
 public:
  explicit OcrCapability(OcrSetup setup) : setup_(std::move(setup)) {}

  // The OCR text of the document (empty when OCR found nothing or could not run).
  std::string extract_text(const std::filesystem::path& path) const;
  OcrResult extract_text_detailed(const std::filesystem::path& path) const;
  // Writes a copy with a text layer; true on success.
  bool make_searchable(const std::filesystem::path& path,
                       const std::filesystem::path& output_path) const;

  const OcrSetup& setup() const { return setup_; }

 private:
  OcrSetup setup_;
};

// The capability when the configured Tesseract answers a version query, else null (the
// capability is then simply not provided).
std::shared_ptr<OcrCapability> make_ocr_capability_if_available(OcrSetup setup);

}  // namespace norvane::kefra
