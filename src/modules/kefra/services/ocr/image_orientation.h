#pragma once

#include <filesystem>
#include <string>

#include "modules/kefra/services/ocr/image_pix.h"

namespace norvane::kefra {

// The EXIF orientation (1-8) stored with a JPEG, PNG (eXIf chunk) or WebP (EXIF chunk)
// photo; 1 (upright) when there is none or it cannot be read. `leptonica_format` is the
// file's IFF_* format.
int exif_orientation(const std::filesystem::path& path, int leptonica_format);

// The orientation value of raw EXIF data ("Exif\0\0" followed by a TIFF structure, or the
// TIFF structure alone); 1 when there is none.
int exif_orientation_from_data(const std::string& exif);

// Turns the stored pixels so that the picture stands as the camera saw it.
PixPtr apply_orientation(PIX* pix, int orientation);

}  // namespace norvane::kefra
