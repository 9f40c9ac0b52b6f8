#include "modules/kefra/kefra_config.h"

#include "core/base/log.h"

namespace norvane::kefra {

KefraConfig seed_config(const std::filesystem::path& data_dir, const NativeTools& tools) {
  KefraConfig config;
  config.base_dir = data_dir / "kefra";
  config.upload_folder = config.base_dir / "uploads" / "invoices";
  config.default_pdf_storage_folder = config.base_dir / "invoices";
  for (const auto& folder : {config.upload_folder, config.default_pdf_storage_folder}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) logger("kefra")->warn("could not create {}: {}", folder.string(), ec.message());
  }
  config.tesseract_cmd = tools.tesseract.path;
  config.tesseract_source = tools.tesseract.source;
  config.tesseract_available = tools.tesseract.available;
  config.poppler_path = tools.poppler.path;
  config.poppler_source = tools.poppler.source;
  config.poppler_available = tools.poppler.available;
  return config;
}

}  // namespace norvane::kefra
