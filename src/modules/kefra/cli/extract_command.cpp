/*
 * Runs invoice extraction over a list of files and prints the results as JSON.
 * run_extract_command() passes each path to extract_one(), which picks a route by file name:
 * e-invoice XML and other documents go straight to extract_invoice(), photos through a temporary
 * PDF first. Failures travel as an "error" key in the result, which the loop turns into the exit
 * status.
 */
#include "modules/kefra/cli/extract_command.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "core/text/unicode.h"
#include "modules/kefra/services/ocr/image_to_pdf.h"
#include "modules/kefra/services/ocr/ocr_work_dir.h"
#include "modules/kefra/services/reading/einvoice_reader.h"
#include "modules/kefra/services/reading/extraction_json.h"

namespace norvane::kefra {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// One file's result: a converted photo is extracted from its temporary PDF, which is named
// after the photo so the file-name readers see the same ID prefix and company hint.
json extract_one(const fs::path& file, std::ostream& notes, const ExtractionContext& context) {
  if (is_einvoice_xml_name(file.filename().string())) {
    json result = extract_invoice(file, context);
    // Without a recognized format the result counts as failed, and this message replaces any
    // "error" already in it.
    if (!result.contains("structured_format"))
      result["error"] = "not a readable Factur-X / ZUGFeRD, Facturae or UBL invoice";
    return result;
  }
  if (!is_photo_file(file.filename().string())) return extract_invoice(file, context);

  const std::string name = text::to_valid_utf8(file.filename().string());
  try {
    std::error_code ec;
    // A missing photo skips conversion and is reported by extract_invoice(), like other missing
    // files. The error_code overload does not throw on file system errors.
    if (!fs::is_regular_file(file, ec)) return extract_invoice(file, context);
    // Must stay in scope until extract_invoice() has read the PDF inside it.
    OcrWorkDir scratch;
    fs::path pdf = scratch.path() / file.filename();
    // "ticket.JPG" becomes "ticket.pdf", keeping the stem.
    pdf.replace_extension(".pdf");
    convert_to_pdf(file, pdf);
    notes << name << ": photo converted to a one-page PDF before extraction\n";
    json result = extract_invoice(pdf, context);
    result["converted_from"] = name;
    return result;
  } catch (const std::exception& e) {
    notes << name << ": could not convert the photo: " << e.what() << '\n';
    return json{{"filename", name}, {"error", text::to_valid_utf8(e.what())}};
  }
}

}  // namespace

bool is_photo_file(const std::string& name) {
  static constexpr std::array<std::string_view, 8> kPhotoExtensions = {
      ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp", ".heic", ".heif"};
  std::string extension = fs::path(name).extension().string();
  // "Scan.JPG" compares as ".jpg". The unsigned char parameter matters because std::tolower is
  // undefined for negative values. A name that is just ".jpg" has no extension and is no photo.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), extension) !=
         kPhotoExtensions.end();
}

int run_extract_command(const std::vector<std::string>& files, bool with_text, std::ostream& out,
                        std::ostream& notes, const ExtractionContext& context) {
  int status = 0;
  for (const auto& file : files) {
    std::error_code ec;
    // Only marks the run as failed; the file still goes through extraction so that it gets its own
    // JSON object.
    if (!fs::is_regular_file(file, ec)) status = 1;
    json result = extract_one(file, notes, context);
    if (result.contains("error")) status = 1;
    if (!with_text) result.erase("raw_text");
    // Invalid UTF-8 is replaced rather than making dump() throw, and non-ASCII letters are written
    // unescaped.
    out << result.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
    // Flushing per file makes each result available before the next, possibly slow, extraction.
    out.flush();
  }
  notes.flush();
  return status;
}

}  // namespace norvane::kefra
