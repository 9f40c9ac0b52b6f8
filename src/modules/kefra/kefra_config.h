#pragma once

#include <filesystem>
#include <string>

namespace norvane::kefra {

// The module's configuration, decided once at mount.
struct KefraConfig {
  std::filesystem::path base_dir;                    // <data>/kefra
  std::filesystem::path upload_folder;               // <data>/kefra/uploads/invoices
  std::filesystem::path default_pdf_storage_folder;  // <data>/kefra/invoices
  int ocr_dpi = 300;
  std::string ocr_language = "spa+deu+eng+fra";
  std::filesystem::path tesseract_cmd;  // empty when not found
  std::filesystem::path poppler_path;   // folder holding pdftoppm; empty when not found
  std::string tesseract_source = "none";
  std::string poppler_source = "none";
  bool tesseract_available = false;
  bool poppler_available = false;
};

// Fills the folders (creating the upload and PDF folders) and the native tool locations.
KefraConfig seed_config(const std::filesystem::path& data_dir);

}  // namespace norvane::kefra
