#pragma once

#include <filesystem>

namespace norvane::kefra {

// A private scratch folder for page images and per-page PDFs. It is removed with everything
// in it when the object goes away, on success and on every failure path alike.
class OcrWorkDir {
 public:
  // Created inside `parent` (the system's temporary folder when empty); throws
  // std::system_error when it cannot be created.
  explicit OcrWorkDir(const std::filesystem::path& parent = {});
  ~OcrWorkDir();
  OcrWorkDir(const OcrWorkDir&) = delete;
  OcrWorkDir& operator=(const OcrWorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace norvane::kefra
