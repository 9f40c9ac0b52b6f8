#pragma once

#include <leptonica/allheaders.h>

#include <memory>

namespace norvane::kefra {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};

// An owned Leptonica image.
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Routes Leptonica's own diagnostics to our debug log instead of stderr (once per process).
void quiet_leptonica();

}  // namespace norvane::kefra
