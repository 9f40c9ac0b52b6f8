#include "modules/kefra/services/ocr/ocr_pdf_pages.h"

#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>

namespace norvane::kefra {
namespace fs = std::filesystem;

namespace {

std::unique_ptr<QPDF> open_quietly() {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  return pdf;
}

std::vector<QPDFPageObjectHelper> pages_of(QPDF& pdf) {
  return QPDFPageDocumentHelper(pdf).getAllPages();
}

}  // namespace

int count_pdf_pages(const fs::path& path) {
  try {
    auto pdf = open_quietly();
    pdf->processFile(path.c_str());
    return static_cast<int>(pages_of(*pdf).size());
  } catch (const std::exception&) {
    return 0;
  }
}

int count_pdf_pages_in_memory(const std::string& bytes) {
  try {
    auto pdf = open_quietly();
    pdf->processMemoryFile("pdf", bytes.data(), bytes.size());
    return static_cast<int>(pages_of(*pdf).size());
  } catch (const std::exception&) {
    return 0;
  }
}

void merge_first_pages(const std::vector<fs::path>& inputs, const fs::path& output) {
  // Pages are copied lazily at write time, so every source stays open until then.
  std::vector<std::unique_ptr<QPDF>> sources;
  QPDF out;
  out.emptyPDF();
  QPDFPageDocumentHelper merged(out);
  for (const auto& input : inputs) {
    sources.push_back(open_quietly());
    sources.back()->processFile(input.c_str());
    const auto pages = pages_of(*sources.back());
    if (pages.empty()) throw std::runtime_error(input.filename().string() + " has no page");
    merged.addPage(pages.front(), false);
  }
  QPDFWriter writer(out, output.c_str());
  writer.write();
}

}  // namespace norvane::kefra
