#include "modules/kefra/services/ocr/image_formats.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace norvane::kefra {

const std::vector<std::string>& image_extensions() {
  static const std::vector<std::string> extensions = {".jpg", ".jpeg", ".png", ".heic", ".heif"};
  return extensions;
}

std::string lower_extension(const std::string& name) {
  std::string extension = std::filesystem::path(name).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool is_image(const std::string& name) {
  const auto& known = image_extensions();
  return std::find(known.begin(), known.end(), lower_extension(name)) != known.end();
}

std::string detected_format(const std::string& name) {
  const std::string extension = lower_extension(name);
  if (extension == ".jpg" || extension == ".jpeg") return "jpg";
  if (extension == ".png") return "png";
  if (extension == ".heic" || extension == ".heif") return "heic";
  return "pdf";
}

}  // namespace norvane::kefra
