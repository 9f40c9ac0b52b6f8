#pragma once

#include <stdexcept>
#include <string>

namespace norvane::kefra {

// A photo that cannot become a PDF: unsupported extension, unreadable or damaged data.
class ImageConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A photo over the pixel limit, refused before any pixel is decoded.
class ImageTooLargeError : public ImageConversionError {
 public:
  using ImageConversionError::ImageConversionError;
};

}  // namespace norvane::kefra
