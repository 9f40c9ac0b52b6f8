#include "modules/kefra/services/ocr/ocr_tesseract.h"

#include <vector>

#include "modules/kefra/services/ocr/ocr_reasons.h"
#include "platform/subprocess.h"

namespace norvane::kefra {
namespace fs = std::filesystem;

namespace {

// tesseract <image> <output> -l <languages> --dpi <dpi> [config...]; file arguments are
// absolute so that no name can read as an option.
platform::SubprocessResult run_tesseract(const OcrSetup& setup, const fs::path& image,
                                         const std::string& output,
                                         const std::vector<std::string>& configs) {
  std::string language = setup.language ? setup.language() : std::string();
  if (language.empty()) language = "spa";
  platform::SubprocessRequest request;
  request.argv = {
      setup.tesseract_cmd,      fs::absolute(image).string(), output, "-l", language, "--dpi",
      std::to_string(setup.dpi)};
  request.argv.insert(request.argv.end(), configs.begin(), configs.end());
  // Tesseract's OpenMP threads would fight over the cores with the server and with other OCR
  // runs; one thread per run is faster overall.
  request.env_overrides = {{"OMP_THREAD_LIMIT", "1"}};
  if (!setup.tessdata_dir.empty()) request.env_overrides["TESSDATA_PREFIX"] = setup.tessdata_dir;
  request.timeout = setup.tesseract_timeout_per_page;
  const auto result = platform::run_subprocess(request);
  if (!result.started) {
    throw OcrFailure(kOcrTesseractMissing, "tesseract could not be run: " + result.error);
  }
  if (!result.succeeded()) {
    throw OcrFailure(kOcrFailed, "the OCR engine failed on " + image.filename().string() + " (" +
                                     result.failure_summary() + ")");
  }
  return result;
}

}  // namespace

std::string tesseract_image_to_text(const OcrSetup& setup, const fs::path& image) {
  return run_tesseract(setup, image, "stdout", {}).out;
}

fs::path tesseract_image_to_pdf(const OcrSetup& setup, const fs::path& image,
                                const fs::path& output_base) {
  run_tesseract(setup, image, fs::absolute(output_base).string(), {"pdf"});
  return output_base.string() + ".pdf";
}

}  // namespace norvane::kefra
