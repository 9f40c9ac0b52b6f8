#include "modules/kefra/kefra_config.h"

#include "web/log.h"

namespace norvane::kefra {

KefraConfig seed_config(const std::filesystem::path& data_dir) {
  KefraConfig config;
  config.base_dir = data_dir / "kefra";
  config.upload_folder = config.base_dir / "uploads" / "invoices";
  config.default_pdf_storage_folder = config.base_dir / "invoices";
  for (const auto& folder : {config.upload_folder, config.default_pdf_storage_folder}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) logger("kefra")->warn("could not create {}: {}", folder.string(), ec.message());
  }
  return config;
}

}  // namespace norvane::kefra
