#include "modules/kefra/services/ocr/image_normalize.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

PixPtr gray_image(int width, int height, int value) {
  PixPtr pix(pixCreate(width, height, 8));
  pixSetAllArbitrary(pix.get(), static_cast<l_uint32>(value));
  return pix;
}

int pixel(PIX* pix, int x, int y) {
  l_uint32 value = 0;
  pixGetPixel(pix, x, y, &value);
  return static_cast<int>(value);
}

TEST(ImageNormalize, FittedSizeRoundsEachSide) {
  const std::vector<std::tuple<int, int, int, int>> cases = {
      {4000, 3000, 3000, 2250}, {3000, 4000, 2250, 3000}, {3000, 3000, 3000, 3000},
      {1000, 10, 1000, 10},     {6001, 4001, 3000, 2000}, {9000, 2, 3000, 1},
      {4032, 3024, 3000, 2250},
  };
  for (const auto& [w, h, ew, eh] : cases) {
    EXPECT_EQ(fitted_size(w, h, 3000), std::make_pair(ew, eh)) << w << "x" << h;
  }
}

TEST(ImageNormalize, ScaleToFitGivesTheFittedSizeWithoutOvershoot) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{
           {4000, 3000}, {4032, 3024}, {6001, 4001}, {3500, 3000}, {9000, 2}}) {
    // A hard step from 30 to 200: scaling may blend the two, never go beyond them.
    auto big = gray_image(w, h, 200);
    BOX* left = boxCreate(0, 0, w / 2, h);
    pixSetInRectArbitrary(big.get(), left, 30);
    boxDestroy(&left);
    auto scaled = scale_to_fit(big.get(), 3000);
    const auto [ew, eh] = fitted_size(w, h, 3000);
    EXPECT_EQ(pixGetWidth(scaled.get()), ew) << w << "x" << h;
    EXPECT_EQ(pixGetHeight(scaled.get()), eh) << w << "x" << h;
    EXPECT_EQ(pixGetDepth(scaled.get()), 8);
    l_int32 low = 0, high = 0;
    pixGetExtremeValue(scaled.get(), 1, L_SELECT_MIN, nullptr, nullptr, nullptr, &low);
    pixGetExtremeValue(scaled.get(), 1, L_SELECT_MAX, nullptr, nullptr, nullptr, &high);
    EXPECT_GE(low, 30) << w << "x" << h;
    EXPECT_LE(high, 200) << w << "x" << h;
  }
}

TEST(ImageNormalize, AutoContrastStretchesToTheFullRange) {
  auto pix = gray_image(10, 1, 150);
  pixSetPixel(pix.get(), 0, 0, 100);
  pixSetPixel(pix.get(), 9, 0, 200);
  auto_contrast(pix.get());
  EXPECT_EQ(pixel(pix.get(), 0, 0), 0);
  EXPECT_EQ(pixel(pix.get(), 9, 0), 255);
  EXPECT_EQ(pixel(pix.get(), 5, 0), 127);  // (150 - 100) * 255 / 100, truncated

  auto flat = gray_image(4, 4, 77);
  auto_contrast(flat.get());
  EXPECT_EQ(pixel(flat.get(), 2, 2), 77);
}

TEST(ImageNormalize, LocalThresholdMarksOnlyWhatIsDarkerThanItsSurroundings) {
  // Uneven light: the left half is much darker than the right, with a dark mark on each side.
  auto pix = gray_image(400, 200, 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x)
      pixSetPixel(pix.get(), x, y, 90);
  }
  for (int y = 95; y < 105; ++y) {
    for (int x = 95; x < 105; ++x)
      pixSetPixel(pix.get(), x, y, 40);
    for (int x = 295; x < 305; ++x)
      pixSetPixel(pix.get(), x, y, 150);
  }
  auto binary = local_mean_threshold(pix.get());
  ASSERT_EQ(pixGetDepth(binary.get()), 1);
  EXPECT_EQ(pixel(binary.get(), 100, 100), 1) << "mark in the shadow";
  EXPECT_EQ(pixel(binary.get(), 300, 100), 1) << "mark in the light";
  EXPECT_EQ(pixel(binary.get(), 50, 50), 0) << "shadowed paper stays white";
  EXPECT_EQ(pixel(binary.get(), 350, 50), 0);

  auto flat = gray_image(50, 50, 128);
  auto clean = local_mean_threshold(flat.get());
  l_int32 black = 0;
  pixCountPixels(clean.get(), &black, nullptr);
  EXPECT_EQ(black, 0);
}

}  // namespace
}  // namespace norvane::kefra
