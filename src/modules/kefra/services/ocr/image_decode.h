#pragma once

#include <filesystem>

#include "modules/kefra/services/ocr/image_pix.h"

namespace norvane::kefra {

// The largest photo accepted, in pixels (width x height of the source).
inline constexpr long long kMaxImagePixels = 150000000;

// What the file's header says, read without decoding a single pixel.
struct ImageProbe {
  bool heif = false;         // HEIC/HEIF container, decoded by libheif
  int leptonica_format = 0;  // Leptonica's IFF_* format of any other image
  int width = 0;
  int height = 0;
};

// Reads the header by content (not by extension) and enforces the pixel limit. Throws
// ImageTooLargeError over the limit (or when the decoder itself refuses the size) and
// ImageConversionError for data that is no image it can read.
ImageProbe probe_image(const std::filesystem::path& path);

// Throws ImageTooLargeError when width x height exceeds the limit.
void check_pixel_limit(long long width, long long height);

// Decodes the image as 8-bit grey. A JPEG far larger than `max_edge` is decoded at a reduced
// scale straight from the compressed data (never below `max_edge`). HEIC/HEIF come out with
// their own rotation and mirroring already applied. Damaged or truncated data throws
// ImageConversionError rather than giving a half-grey picture.
PixPtr decode_grayscale(const std::filesystem::path& path, const ImageProbe& probe, int max_edge);

}  // namespace norvane::kefra
