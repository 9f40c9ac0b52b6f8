#include "modules/kefra/services/ocr/image_to_pdf.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "modules/kefra/services/ocr/image_errors.h"
#include "modules/kefra/services/ocr/image_formats.h"
#include "modules/kefra/services/ocr/image_pix.h"
#include "tests/fixtures/scan_fixtures.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {
namespace fs = std::filesystem;
using fixtures::write_bytes;

// The one image of a one-page PDF, as the PDF describes it.
struct PdfImage {
  int pages = 0;
  int width = 0;
  int height = 0;
  int bits = 0;
  std::string colour_space;
  std::string filter;
  double page_width_pt = 0;
  double page_height_pt = 0;
  bool image_mask = false;
  PixPtr pixels;  // decoded from the stream (JPEG data only)
};

PdfImage read_pdf_image(const fs::path& path) {
  PdfImage info;
  QPDF pdf;
  pdf.processFile(path.c_str());
  auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
  info.pages = static_cast<int>(pages.size());
  if (pages.empty()) return info;
  auto box = pages.front().getMediaBox().getArrayAsVector();
  info.page_width_pt = box.at(2).getNumericValue() - box.at(0).getNumericValue();
  info.page_height_pt = box.at(3).getNumericValue() - box.at(1).getNumericValue();
  // Read the resources directly: qpdf's own image listing skips image masks.
  auto xobjects = pages.front().getAttribute("/Resources", false).getKey("/XObject");
  if (!xobjects.isDictionary() || xobjects.getKeys().size() != 1) return info;
  QPDFObjectHandle image = xobjects.getKey(*xobjects.getKeys().begin());
  auto dict = image.getDict();
  info.image_mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  info.width = static_cast<int>(dict.getKey("/Width").getIntValue());
  info.height = static_cast<int>(dict.getKey("/Height").getIntValue());
  info.bits = static_cast<int>(dict.getKey("/BitsPerComponent").getIntValue());
  auto colour = dict.getKey("/ColorSpace");
  info.colour_space = colour.isName() ? colour.getName() : "";
  auto filter = dict.getKey("/Filter");
  if (filter.isArray()) filter = filter.getArrayItem(0);
  info.filter = filter.isName() ? filter.getName() : "";
  if (info.filter == "/DCTDecode") {
    auto data = image.getRawStreamData();
    info.pixels.reset(pixReadMem(data->getBuffer(), data->getSize()));
  }
  return info;
}

// Mean grey of one quarter of the image: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
double quarter_mean(PIX* pix, int quarter) {
  const int w = pixGetWidth(pix) / 2;
  const int h = pixGetHeight(pix) / 2;
  const int x0 = (quarter % 2) * w;
  const int y0 = (quarter / 2) * h;
  double sum = 0;
  for (int y = y0 + h / 4; y < y0 + 3 * h / 4; ++y) {
    for (int x = x0 + w / 4; x < x0 + 3 * w / 4; ++x) {
      l_uint32 value = 0;
      pixGetPixel(pix, x, y, &value);
      sum += value;
    }
  }
  return sum / ((h / 2) * (w / 2));
}

int darkest_quarter(PIX* pix) {
  int darkest = 0;
  for (int q = 1; q < 4; ++q) {
    if (quarter_mean(pix, q) < quarter_mean(pix, darkest)) darkest = q;
  }
  return darkest;
}

class ImageToPdfTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    write_bytes(dir / name, bytes);
    return dir / name;
  }
  // Only the source is left in the folder: no destination, no half-written temporary.
  void expect_nothing_written(const fs::path& source) {
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << source.filename();
  }
  norvane::testing::TempDir dir;
};

TEST_F(ImageToPdfTest, LargePhotoBecomesAOnePageGreyPdfCappedAt3000Pixels) {
  // The PNG is lossless, so its darkest level is exactly the block's and the stretch shows;
  // the larger JPEG takes the reduced-scale decoding path first.
  const std::vector<std::pair<std::string, std::string>> photos = {
      {"photo.png", fixtures::photo_png(4000, 3000)},
      {"photo.jpg", fixtures::photo_jpeg(6400, 4800)},
  };
  for (const auto& [name, bytes] : photos) {
    const auto source = write(name, bytes);
    EXPECT_EQ(convert_to_pdf(source, dir / "out.pdf"), dir / "out.pdf");
    const auto pdf = read_pdf_image(dir / "out.pdf");
    EXPECT_EQ(pdf.pages, 1) << name;
    EXPECT_EQ(pdf.width, 3000) << name;
    EXPECT_EQ(pdf.height, 2250) << name;
    EXPECT_EQ(pdf.colour_space, "/DeviceGray") << name;
    EXPECT_EQ(pdf.bits, 8) << name;
    // Laid out at 300 dpi: 10 x 7.5 inches.
    EXPECT_NEAR(pdf.page_width_pt, 720, 1) << name;
    EXPECT_NEAR(pdf.page_height_pt, 540, 1) << name;
    ASSERT_TRUE(pdf.pixels) << name;
    EXPECT_EQ(darkest_quarter(pdf.pixels.get()), 0) << name;
    if (name == "photo.png") {
      // Auto-contrast stretched the photo's 30..220 grey range to the full scale.
      EXPECT_LT(quarter_mean(pdf.pixels.get(), 0), 15);
      EXPECT_GT(quarter_mean(pdf.pixels.get(), 3), 200);
    }
  }
}

TEST_F(ImageToPdfTest, ExifOrientationIsAppliedOnce) {
  // The stored pixels have their dark block top-left; the camera saw it where the table says.
  const std::vector<std::pair<int, int>> cases = {{0, 0}, {1, 0}, {3, 3}, {6, 1}, {8, 2}};
  for (const auto& [orientation, expected_quarter] : cases) {
    const auto source = write("photo.jpg", fixtures::photo_jpeg(400, 300, orientation));
    convert_to_pdf(source, dir / "out.pdf");
    const auto pdf = read_pdf_image(dir / "out.pdf");
    const bool quarter_turn = orientation == 6 || orientation == 8;
    EXPECT_EQ(pdf.width, quarter_turn ? 300 : 400) << orientation;
    EXPECT_EQ(pdf.height, quarter_turn ? 400 : 300) << orientation;
    ASSERT_TRUE(pdf.pixels) << orientation;
    EXPECT_EQ(darkest_quarter(pdf.pixels.get()), expected_quarter) << orientation;
  }
}

TEST_F(ImageToPdfTest, PixelLimitIsCheckedFromTheHeaderAlone) {
  // The header announces 156 megapixels and no pixel data follows: decoding would fail with
  // another error, so the size message proves nothing was decoded.
  const auto source = write("huge.png", fixtures::png_header_only(13000, 12000));
  try {
    convert_to_pdf(source, dir / "out.pdf");
    FAIL() << "accepted";
  } catch (const ImageTooLargeError& e) {
    EXPECT_STREQ(e.what(),
                 "Image is too large to process (13000x12000, 156 megapixels; the limit is 150).");
  }
  expect_nothing_written(source);
}

TEST_F(ImageToPdfTest, BrokenInputsGiveAClearErrorAndWriteNothing) {
  const std::string jpeg = fixtures::photo_jpeg(800, 600);
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
    bool too_large;
  };
  const std::vector<Case> cases = {
      {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2),
       "The image could not be decoded: the file is damaged or incomplete.", false},
      {"IMG_0001.HEIC", "not a photo at all, just some text pretending to be one",
       "The file is not an image that can be read (unrecognised or damaged data).", false},
      {"bomb.png", fixtures::png_bomb(20000, 10000),
       "Image is too large to process (20000x10000, 200 megapixels; the limit is 150).", true},
      {"scan.gif", jpeg, "Unsupported image extension: .gif", false},
      {"empty.png", "", "The file is not an image that can be read (unrecognised or damaged data).",
       false},
  };
  for (const auto& c : cases) {
    const auto source = write(c.name, c.bytes);
    try {
      convert_to_pdf(source, dir / "out.pdf");
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const ImageConversionError& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
      EXPECT_EQ(dynamic_cast<const ImageTooLargeError*>(&e) != nullptr, c.too_large) << c.name;
    }
    expect_nothing_written(source);
    fs::remove(source);
  }
}

TEST_F(ImageToPdfTest, BlackAndWhiteScanIsStoredAsGroup4) {
  const auto source = write("photo.png", fixtures::photo_png(1200, 900));
  convert_to_pdf(source, dir / "out.pdf", true);
  const auto pdf = read_pdf_image(dir / "out.pdf");
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_EQ(pdf.width, 1200);
  EXPECT_EQ(pdf.height, 900);
  EXPECT_EQ(pdf.bits, 1);
  EXPECT_EQ(pdf.filter, "/CCITTFaxDecode");
  EXPECT_EQ(pdf.colour_space, "/DeviceGray");
  EXPECT_FALSE(pdf.image_mask) << "an opaque image, not a mask that names a colour space";
}

TEST_F(ImageToPdfTest, ImagesAreReadByTheirContentNotTheirName) {
  PixPtr photo(pixCreate(320, 240, 32));
  pixSetAllArbitrary(photo.get(), 0x80604000);
  struct Case {
    std::string name;
    int format;
  };
  for (const auto& c : {Case{"misnamed.jpg", IFF_PNG}, Case{"misnamed.png", IFF_JFIF_JPEG}}) {
    l_uint8* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(pixWriteMem(&data, &size, photo.get(), c.format), 0) << c.name;
    const auto source = write(c.name, std::string(reinterpret_cast<char*>(data), size));
    lept_free(data);
    convert_to_pdf(source, dir / "out.pdf");
    const auto pdf = read_pdf_image(dir / "out.pdf");
    EXPECT_EQ(pdf.width, 320) << c.name;
    EXPECT_EQ(pdf.height, 240) << c.name;
    EXPECT_EQ(pdf.colour_space, "/DeviceGray") << c.name;
  }
}

TEST_F(ImageToPdfTest, HeicPhotoIsDecodedWithLibheif) {
  if (!fixtures::write_heic_photo(dir / "IMG_0001.HEIC", 640, 480)) {
    GTEST_SKIP() << "no HEVC encoder";
  }
  convert_to_pdf(dir / "IMG_0001.HEIC", dir / "out.pdf");
  const auto pdf = read_pdf_image(dir / "out.pdf");
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_EQ(pdf.width, 640);
  EXPECT_EQ(pdf.height, 480);
  ASSERT_TRUE(pdf.pixels);
  EXPECT_EQ(darkest_quarter(pdf.pixels.get()), 0);
}

TEST(ImageFormats, ExtensionsAndFormatTags) {
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"IMG_0001.HEIC", true, "heic"}, {"photo.heif", true, "heic"}, {"a.JPG", true, "jpg"},
      {"b.jpeg", true, "jpg"},         {"c.Png", true, "png"},       {"d.tif", false, "pdf"},
      {"e.webp", false, "pdf"},        {"scan.PDF", false, "pdf"},   {"noext", false, "pdf"},
      {"f.gif", false, "pdf"},         {"jpg", false, "pdf"},
  };
  for (const auto& [name, image, tag] : cases) {
    EXPECT_EQ(is_image(name), image) << name;
    EXPECT_EQ(detected_format(name), tag) << name;
  }
}

}  // namespace
}  // namespace norvane::kefra
