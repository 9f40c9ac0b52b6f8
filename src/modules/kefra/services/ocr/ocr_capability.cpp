#include "modules/kefra/services/ocr/ocr_capability.h"

#include "modules/kefra/services/ocr/searchable_pdf.h"
#include "modules/kefra/services/settings/native_tools.h"

namespace norvane::kefra {

std::string OcrCapability::extract_text(const std::filesystem::path& path) const {
  return extract_text_via_ocr(setup_, path);
}

OcrResult OcrCapability::extract_text_detailed(const std::filesystem::path& path) const {
  return ocr_pdf_detailed(setup_, path);
}

bool OcrCapability::make_searchable(const std::filesystem::path& path,
                                    const std::filesystem::path& output_path) const {
  return make_searchable_pdf(setup_, path, output_path);
}

std::shared_ptr<OcrCapability> make_ocr_capability_if_available(OcrSetup setup) {
  if (!tesseract_answers_version_query(setup.tesseract_cmd)) return nullptr;
  return std::make_shared<OcrCapability>(std::move(setup));
}

}  // namespace norvane::kefra
