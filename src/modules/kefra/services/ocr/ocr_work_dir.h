#pragma once

#include <filesystem>

#include "core/fs.h"

namespace norvane::kefra {

// The name every OCR work folder starts with.
inline constexpr const char* kOcrWorkPrefix = "norvane-ocr-";

// Where the OCR of a data directory works: its private temporary folder. Page images of a long
// scan can take gigabytes; a hard stop during OCR leaves them there, where the next start finds
// and removes them (sweep_ocr_work_dirs), never in the system's temporary folder.
std::filesystem::path ocr_work_parent(const std::filesystem::path& data_dir);

// A private scratch folder for page images and per-page PDFs. It is removed with everything
// in it when the object goes away, on success and on every failure path alike.
class OcrWorkDir {
 public:
  // Created inside `parent` (made, private, when missing), or in the system's temporary folder
  // when `parent` is empty; throws std::system_error when it cannot be created.
  explicit OcrWorkDir(const std::filesystem::path& parent = {}, Fs& fs = Fs::real());
  ~OcrWorkDir();
  OcrWorkDir(const OcrWorkDir&) = delete;
  OcrWorkDir& operator=(const OcrWorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  Fs& fs_;
};

// Removes the OCR work folders left in `parent` by a process that stopped during OCR. Called at
// start, before any OCR of this process runs. Returns how many went.
int sweep_ocr_work_dirs(const std::filesystem::path& parent, Fs& fs = Fs::real());

}  // namespace norvane::kefra
