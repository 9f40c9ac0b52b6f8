#include "modules/kefra/services/ocr/ocr_work_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/log.h"
#include "core/paths.h"
#include "core/private_files.h"

namespace norvane::kefra {

namespace fs = std::filesystem;

fs::path ocr_work_parent(const fs::path& data_dir) {
  return data_dir / kTemporaryFolder;
}

OcrWorkDir::OcrWorkDir(const fs::path& parent, Fs& fs) : fs_(fs) {
  if (!parent.empty()) make_directory_private(parent);
  const auto base = parent.empty() ? fs::temp_directory_path() : parent;
  std::string pattern = (base / (std::string(kOcrWorkPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "could not create an OCR work folder");
  }
  path_ = pattern;
}

OcrWorkDir::~OcrWorkDir() {
  if (auto ec = fs_.remove_all(path_)) {
    logger("kefra.ocr")->warn("Could not remove {}: {}", path_.string(), ec.message());
  }
}

int sweep_ocr_work_dirs(const fs::path& parent, Fs& fs) {
  std::vector<fs::path> left;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    if (entry.path().filename().string().rfind(kOcrWorkPrefix, 0) != 0) continue;
    // A symbolic link is not a folder this program made: it is left alone.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) left.push_back(entry.path());
  }
  int removed = 0;
  for (const auto& folder : left) {
    if (auto failed = fs.remove_all(folder)) {
      logger("kefra.ocr")
          ->warn("could not remove {} left by an interrupted OCR: {}", folder.string(),
                 failed.message());
    } else {
      logger("kefra.ocr")->info("removed {}, left by an interrupted OCR", folder.string());
      ++removed;
    }
  }
  return removed;
}

}  // namespace norvane::kefra
