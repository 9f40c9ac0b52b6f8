#include "modules/kefra/services/ocr/ocr_work_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/base/log.h"

namespace norvane::kefra {

OcrWorkDir::OcrWorkDir(const std::filesystem::path& parent) {
  const auto base = parent.empty() ? std::filesystem::temp_directory_path() : parent;
  std::string pattern = (base / "norvane-ocr-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "could not create an OCR work folder");
  }
  path_ = pattern;
}

OcrWorkDir::~OcrWorkDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) logger("kefra.ocr")->warn("Could not remove {}: {}", path_.string(), ec.message());
}

}  // namespace norvane::kefra
