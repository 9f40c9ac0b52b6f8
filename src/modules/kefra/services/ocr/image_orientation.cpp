#include "modules/kefra/services/ocr/image_orientation.h"

#include <libexif/exif-data.h>

#include <cstdint>
#include <fstream>
#include <memory>

namespace norvane::kefra {
namespace fs = std::filesystem;

namespace {

using ExifPtr = std::unique_ptr<ExifData, decltype(&exif_data_unref)>;

// EXIF payloads beyond this are not photo metadata; never read more into memory.
constexpr uint32_t kMaxExifBytes = 1024 * 1024;

int orientation_of(ExifData* data) {
  if (!data) return 1;
  ExifEntry* entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data) {
    return 1;
  }
  const int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
  return value >= 1 && value <= 8 ? value : 1;
}

uint32_t big_endian_32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t little_endian_32(const unsigned char* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

std::string read_payload(std::ifstream& in, uint32_t size) {
  if (size > kMaxExifBytes) return {};
  std::string payload(size, '\0');
  in.read(payload.data(), size);
  return in.gcount() == static_cast<std::streamsize>(size) ? payload : std::string();
}

// PNG keeps EXIF in an eXIf chunk; walk the chunk headers without reading image data.
std::string png_exif(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(8);
  unsigned char header[8];
  while (in.read(reinterpret_cast<char*>(header), 8)) {
    const uint32_t length = big_endian_32(header);
    const std::string type(reinterpret_cast<char*>(header) + 4, 4);
    if (type == "eXIf") return read_payload(in, length);
    if (type == "IEND") break;
    in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);  // data and CRC
  }
  return {};
}

// WebP (RIFF) keeps EXIF in an EXIF chunk.
std::string webp_exif(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(12);
  unsigned char header[8];
  while (in.read(reinterpret_cast<char*>(header), 8)) {
    const std::string type(reinterpret_cast<char*>(header), 4);
    const uint32_t length = little_endian_32(header + 4);
    if (type == "EXIF") return read_payload(in, length);
    in.seekg(static_cast<std::streamoff>(length) + (length & 1), std::ios::cur);
  }
  return {};
}

}  // namespace

int exif_orientation_from_data(const std::string& exif) {
  if (exif.empty()) return 1;
  static const std::string kHeader("Exif\0\0", 6);
  const std::string data = exif.compare(0, 6, kHeader) == 0 ? exif : kHeader + exif;
  ExifPtr parsed(exif_data_new(), &exif_data_unref);
  if (!parsed) return 1;
  exif_data_load_data(parsed.get(), reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<unsigned int>(data.size()));
  return orientation_of(parsed.get());
}

int exif_orientation(const fs::path& path, int leptonica_format) {
  switch (leptonica_format) {
    case IFF_JFIF_JPEG: {
      ExifPtr parsed(exif_data_new_from_file(path.c_str()), &exif_data_unref);
      return orientation_of(parsed.get());
    }
    case IFF_PNG:
      return exif_orientation_from_data(png_exif(path));
    case IFF_WEBP:
      return exif_orientation_from_data(webp_exif(path));
    default:
      return 1;
  }
}

PixPtr apply_orientation(PIX* pix, int orientation) {
  switch (orientation) {
    case 2:
      return PixPtr(pixFlipLR(nullptr, pix));
    case 3:
      return PixPtr(pixRotate180(nullptr, pix));
    case 4:
      return PixPtr(pixFlipTB(nullptr, pix));
    case 5: {  // transpose: mirror of a quarter turn clockwise
      PixPtr turned(pixRotate90(pix, 1));
      return PixPtr(turned ? pixFlipLR(nullptr, turned.get()) : nullptr);
    }
    case 6:
      return PixPtr(pixRotate90(pix, 1));
    case 7: {  // transverse: mirror of a quarter turn anticlockwise
      PixPtr turned(pixRotate90(pix, -1));
      return PixPtr(turned ? pixFlipLR(nullptr, turned.get()) : nullptr);
    }
    case 8:
      return PixPtr(pixRotate90(pix, -1));
    default:
      return PixPtr(pixClone(pix));
  }
}

}  // namespace norvane::kefra
