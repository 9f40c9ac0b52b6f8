#pragma once

#include <filesystem>

#include "modules/kefra/services/ocr/ocr_setup.h"

namespace norvane::kefra {

// Writes a copy of a scanned PDF with an invisible text layer at `output_path`: every page
// rendered at the setup's resolution, read by Tesseract into a one-page PDF, the pages joined
// with qpdf. The copy is put in place only when it has exactly as many pages as the input, so
// a failed or short copy never replaces anything and the caller keeps the original. True on
// success; never throws. Scratch files are removed in every case.
bool make_searchable_pdf(const OcrSetup& setup, const std::filesystem::path& path,
                         const std::filesystem::path& output_path);

}  // namespace norvane::kefra
