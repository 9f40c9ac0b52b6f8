#pragma once

#include <filesystem>
#include <string>

#include "modules/kefra/services/settings/native_tools.h"

namespace norvane::kefra {

// The module's configuration, decided once at mount.
struct KefraConfig {
  std::filesystem::path base_dir;                    // <data>/kefra
  std::filesystem::path upload_folder;               // <data>/kefra/uploads/invoices
  std::filesystem::path default_pdf_storage_folder;  // <data>/kefra/invoices
  int ocr_dpi = 300;
  std::string ocr_language = "spa+deu+eng+fra";
  std::filesystem::path tesseract_cmd;  // the bare name "tesseract" when not found
  std::filesystem::path poppler_path;   // folder holding pdftoppm; empty when not found
  std::string tesseract_source = "none";
  std::string poppler_source = "none";
  bool tesseract_available = false;
  bool poppler_available = false;
};

// Fills the folders (creating the upload and PDF folders) and the native tool locations found
// in `tools`.
KefraConfig seed_config(const std::filesystem::path& data_dir, const NativeTools& tools);

}  // namespace norvane::kefra
