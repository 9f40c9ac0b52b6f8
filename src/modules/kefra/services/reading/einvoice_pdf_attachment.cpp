#include "modules/kefra/services/reading/einvoice_pdf_attachment.h"

#include <algorithm>
#include <array>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <string_view>

#include "modules/kefra/services/reading/einvoice_xml.h"

namespace norvane::kefra {

namespace {

// Collects a stream's decoded bytes up to the e-invoice limit; past it the bytes are dropped and
// the stream counts as too large (a small compressed stream can inflate to any size).
class BoundedSink : public Pipeline {
 public:
  BoundedSink() : Pipeline("einvoice attachment", nullptr) {}
  void write(unsigned char const* data, size_t len) override {
    if (too_large_ || bytes_.size() + len > kMaxEInvoiceXmlBytes) {
      too_large_ = true;
      return;
    }
    bytes_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool too_large() const { return too_large_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
  bool too_large_ = false;
};

bool is_invoice_attachment(std::string name) {
  static constexpr std::array<std::string_view, 3> kNames = {"factur-x.xml", "zugferd-invoice.xml",
                                                             "xrechnung.xml"};
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

}  // namespace

std::optional<std::string> embedded_invoice_xml(const std::filesystem::path& pdf) {
  try {
    QPDF document;
    document.setSuppressWarnings(true);
    document.processFile(pdf.c_str());
    QPDFEmbeddedFileDocumentHelper attachments(document);
    if (!attachments.hasEmbeddedFiles()) return std::nullopt;
    for (const auto& [key, spec] : attachments.getEmbeddedFiles()) {
      if (!is_invoice_attachment(spec->getFilename()) && !is_invoice_attachment(key)) continue;
      QPDFObjectHandle stream = spec->getEmbeddedFileStream();
      if (!stream.isStream()) continue;
      BoundedSink sink;
      if (!stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true) || sink.too_large()) continue;
      return sink.take();
    }
  } catch (const std::exception&) {
    // An unreadable PDF simply has no structured invoice; its text is read as usual.
  }
  return std::nullopt;
}

}  // namespace norvane::kefra
