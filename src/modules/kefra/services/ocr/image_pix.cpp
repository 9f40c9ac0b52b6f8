#include "modules/kefra/services/ocr/image_pix.h"

#include <mutex>
#include <string>

#include "core/base/log.h"

namespace norvane::kefra {

namespace {

void to_debug_log(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  logger("kefra.image")->debug("leptonica: {}", text);
}

}  // namespace

void quiet_leptonica() {
  static std::once_flag once;
  std::call_once(once, [] { leptSetStderrHandler(&to_debug_log); });
}

}  // namespace norvane::kefra
