#pragma once

#include <filesystem>
#include <vector>

#include "modules/kefra/services/ocr/ocr_setup.h"

namespace norvane::kefra {

// The page count Poppler's pdfinfo reports. Throws OcrFailure: `poppler_missing` when pdfinfo
// cannot be run, `failed` when it cannot read the document.
int poppler_page_count(const OcrSetup& setup, const std::filesystem::path& pdf);

// Renders the PDF's first pages (at most the setup's max_pages) into `work_dir` as grey images
// at the setup's resolution with pdftoppm and gives their paths in page order. Throws OcrFailure
// (`poppler_missing` when the tools cannot be run, `failed` when the document cannot be
// rendered or the images would not fit on the disk).
std::vector<std::filesystem::path> render_pdf_pages(const OcrSetup& setup,
                                                    const std::filesystem::path& pdf,
                                                    const std::filesystem::path& work_dir,
                                                    int page_count);

}  // namespace norvane::kefra
