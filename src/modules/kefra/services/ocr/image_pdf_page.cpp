#include "modules/kefra/services/ocr/image_pdf_page.h"

#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>

namespace norvane::kefra {

namespace {

// An image mask paints its 0 samples in the fill colour (black) and leaves the rest
// transparent over the white page; a 1-bit DeviceGray image shows 0 as black and 1 as white,
// so dropping the mask flag keeps the picture and makes the object valid.
void make_masks_opaque(QPDFPageObjectHelper& page) {
  QPDFObjectHandle xobjects = page.getAttribute("/Resources", false).getKey("/XObject");
  if (!xobjects.isDictionary()) return;
  for (const auto& key : xobjects.getKeys()) {
    QPDFObjectHandle image = xobjects.getKey(key);
    if (!image.isStream()) continue;
    QPDFObjectHandle dict = image.getDict();
    if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue() &&
        dict.getKey("/ColorSpace").isName()) {
      dict.removeKey("/ImageMask");
      dict.removeKey("/Interpolate");
    }
  }
}

}  // namespace

std::string clean_single_page_pdf(const std::string& leptonica_pdf) {
  QPDF source;
  source.setSuppressWarnings(true);
  source.processMemoryFile("image.pdf", leptonica_pdf.data(), leptonica_pdf.size());
  auto pages = QPDFPageDocumentHelper(source).getAllPages();
  if (pages.empty()) throw std::runtime_error("the PDF has no page");
  make_masks_opaque(pages.front());

  QPDF out;
  out.emptyPDF();
  QPDFPageDocumentHelper(out).addPage(pages.front(), false);
  QPDFWriter writer(out);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace norvane::kefra
