#include "modules/kefra/services/ocr/image_normalize.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace norvane::kefra {

std::pair<int, int> fitted_size(int width, int height, int max_edge) {
  const int longest = std::max(width, height);
  if (longest <= max_edge) return {width, height};
  const double scale = static_cast<double>(max_edge) / longest;
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

PixPtr scale_to_fit(PIX* gray, int max_edge) {
  const int width = pixGetWidth(gray);
  const int height = pixGetHeight(gray);
  const auto [target_width, target_height] = fitted_size(width, height, max_edge);
  if (target_width == width && target_height == height) return PixPtr(pixCopy(nullptr, gray));
  // No sharpening (Leptonica's plain scaling adds it): its overshoot at dark edges would
  // leave a few pixels near black and keep auto-contrast from stretching the real range.
  return PixPtr(pixScaleGeneral(gray, static_cast<l_float32>(target_width) / width,
                                static_cast<l_float32>(target_height) / height, 0.0f, 0));
}

void auto_contrast(PIX* gray) {
  const int width = pixGetWidth(gray);
  const int height = pixGetHeight(gray);
  const l_int32 wpl = pixGetWpl(gray);
  l_uint32* data = pixGetData(gray);
  int low = 255;
  int high = 0;
  for (int y = 0; y < height; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (int x = 0; x < width; ++x) {
      const int value = GET_DATA_BYTE(line, x);
      low = std::min(low, value);
      high = std::max(high, value);
    }
  }
  if (high <= low || (low == 0 && high == 255)) return;
  // Integer arithmetic, so the lightest level lands on 255 exactly (a floating-point scale
  // can fall a hair short and truncate to 254).
  std::array<l_uint32, 256> table{};
  for (int value = 0; value < 256; ++value) {
    const int mapped = (value - low) * 255 / (high - low);
    table[value] = static_cast<l_uint32>(std::clamp(mapped, 0, 255));
  }
  for (int y = 0; y < height; ++y) {
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (int x = 0; x < width; ++x)
      SET_DATA_BYTE(line, x, table[GET_DATA_BYTE(line, x)]);
  }
}

PixPtr local_mean_threshold(PIX* gray) {
  const int width = pixGetWidth(gray);
  const int height = pixGetHeight(gray);
  const int radius = std::max(8, std::max(width, height) / 40);
  // The block convolution needs the kernel to fit inside the image.
  const int radius_x = std::min(radius, std::max(0, (width - 1) / 2));
  const int radius_y = std::min(radius, std::max(0, (height - 1) / 2));
  PixPtr mean(radius_x > 0 && radius_y > 0 ? pixBlockconvGray(gray, nullptr, radius_x, radius_y)
                                           : pixCopy(nullptr, gray));
  PixPtr binary(pixCreate(width, height, 1));
  if (!mean || !binary) return nullptr;
  pixCopyResolution(binary.get(), gray);
  const l_int32 gray_wpl = pixGetWpl(gray);
  const l_int32 mean_wpl = pixGetWpl(mean.get());
  const l_int32 binary_wpl = pixGetWpl(binary.get());
  for (int y = 0; y < height; ++y) {
    const l_uint32* g = pixGetData(gray) + static_cast<size_t>(y) * gray_wpl;
    const l_uint32* m = pixGetData(mean.get()) + static_cast<size_t>(y) * mean_wpl;
    l_uint32* b = pixGetData(binary.get()) + static_cast<size_t>(y) * binary_wpl;
    for (int x = 0; x < width; ++x) {
      // White when grey - mean + 10 > 0; in a 1-bit Leptonica image a set bit is black.
      if (static_cast<int>(GET_DATA_BYTE(g, x)) - static_cast<int>(GET_DATA_BYTE(m, x)) + 10 <= 0) {
        SET_DATA_BIT(b, x);
      }
    }
  }
  return binary;
}

}  // namespace norvane::kefra
