#pragma once

#include <filesystem>

namespace norvane::kefra {

// Longest edge of a converted photo, and the resolution its PDF page is laid out at.
inline constexpr int kPhotoMaxEdge = 3000;
inline constexpr int kPhotoPdfDpi = 300;

// Turns a photo (.jpg, .jpeg, .png, .heic, .heif; the data is read by its
// content, so a PNG named .jpg still converts) into a one-page PDF at `destination` and
// returns that path. The picture is turned upright by its EXIF orientation, brought down to
// 3000 pixels on its longest edge, made grey with its contrast stretched, and laid out at
// 300 dpi; with `binarize` it becomes a compact black-and-white scan (CCITT Group 4).
// Throws ImageTooLargeError over 150 megapixels (checked before anything is decoded) and
// ImageConversionError for an unsupported extension or unreadable data. The destination is
// written whole or not at all.
std::filesystem::path convert_to_pdf(const std::filesystem::path& source,
                                     const std::filesystem::path& destination,
                                     bool binarize = false);

}  // namespace norvane::kefra
