#pragma once

#include <filesystem>
#include <string>

#include "modules/kefra/services/ocr/ocr_setup.h"

namespace norvane::kefra {

// The text Tesseract reads in one page image, in the setup's language combination. Throws
// OcrFailure: `tesseract_missing` when the executable cannot be run, `failed` otherwise.
std::string tesseract_image_to_text(const OcrSetup& setup, const std::filesystem::path& image);

// Has Tesseract write a one-page PDF with an invisible text layer over the image, at
// `output_base` + ".pdf", and gives that path. The rendering resolution is passed along:
// without it Tesseract assumes a low one and lays the page out several times too large.
std::filesystem::path tesseract_image_to_pdf(const OcrSetup& setup,
                                             const std::filesystem::path& image,
                                             const std::filesystem::path& output_base);

}  // namespace norvane::kefra
