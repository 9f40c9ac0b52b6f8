#include "modules/kefra/services/ocr/ocr_page_renderer.h"

#include <algorithm>
#include <sstream>

#include "modules/kefra/services/ocr/ocr_reasons.h"
#include "platform/subprocess.h"

namespace norvane::kefra {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPagePrefix = "page";
// Left free beside the page images for the database and everything else on the disk.
constexpr std::uintmax_t kFreeSpaceMargin = 256ull << 20;

// A tool from the Poppler folder, refused unless it is an absolute executable.
fs::path poppler_tool(const OcrSetup& setup, const char* name) {
  const fs::path tool =
      setup.poppler_path.empty() ? fs::path() : fs::path(setup.poppler_path) / name;
  if (!platform::is_executable_file(tool)) {
    throw OcrFailure(kOcrPopplerMissing, std::string(name) + " was not found (Poppler folder: \"" +
                                             setup.poppler_path + "\")");
  }
  return tool;
}

// Absolute, so a file name starting with "-" can never read as an option.
std::string file_argument(const fs::path& path) {
  return fs::absolute(path).string();
}

}  // namespace

int poppler_page_count(const OcrSetup& setup, const fs::path& pdf) {
  platform::SubprocessRequest request;
  request.argv = {poppler_tool(setup, "pdfinfo").string(), file_argument(pdf)};
  request.timeout = setup.pdfinfo_timeout;
  request.stdout_limit = 1024 * 1024;
  const auto result = platform::run_subprocess(request);
  if (!result.started) throw OcrFailure(kOcrPopplerMissing, "pdfinfo: " + result.error);
  if (!result.succeeded()) {
    throw OcrFailure(kOcrFailed,
                     "pdfinfo could not read the document (" + result.failure_summary() + ")");
  }
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Pages:", 0) != 0) continue;
    try {
      const int pages = std::stoi(line.substr(6));
      if (pages > 0) return pages;
    } catch (const std::exception&) {
    }
    break;
  }
  throw OcrFailure(kOcrFailed, "pdfinfo reported no pages for the document");
}

std::vector<fs::path> render_pdf_pages(const OcrSetup& setup, const fs::path& pdf,
                                       const fs::path& work_dir, int page_count) {
  const int to_render = std::clamp(page_count, 1, std::max(1, setup.max_pages));
  // A grey A4 page is one byte per pixel; twice that leaves room for larger paper sizes.
  const double page_bytes = 2 * (8.27 * setup.dpi) * (11.69 * setup.dpi);
  const auto needed = static_cast<std::uintmax_t>(page_bytes * to_render) + kFreeSpaceMargin;
  std::uintmax_t available = 0;
  try {
    available = setup.free_space(work_dir);
  } catch (const std::exception& e) {
    throw OcrFailure(kOcrFailed, std::string("cannot tell the free disk space: ") + e.what());
  }
  if (available < needed) {
    throw OcrFailure(kOcrFailed, "not enough free disk space to render " +
                                     std::to_string(to_render) +
                                     " page(s): " + std::to_string(needed >> 20) + " MiB needed, " +
                                     std::to_string(available >> 20) + " MiB free");
  }
  platform::SubprocessRequest request;
  request.argv = {poppler_tool(setup, "pdftoppm").string(),
                  "-r",
                  std::to_string(setup.dpi),
                  "-gray",
                  "-f",
                  "1",
                  "-l",
                  std::to_string(to_render),
                  file_argument(pdf),
                  (work_dir / kPagePrefix).string()};
  request.timeout = setup.render_timeout_base + setup.render_timeout_per_page * to_render;
  request.stdout_limit = 64 * 1024;
  const auto result = platform::run_subprocess(request);
  if (!result.started) throw OcrFailure(kOcrPopplerMissing, "pdftoppm: " + result.error);
  if (!result.succeeded()) {
    throw OcrFailure(kOcrFailed,
                     "pdftoppm could not render the document (" + result.failure_summary() + ")");
  }
  // pdftoppm names pages page-1.pgm or page-01.pgm (padded to the page count's width), so
  // within one run the names sort in page order.
  std::vector<fs::path> pages;
  for (const auto& entry : fs::directory_iterator(work_dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(std::string(kPagePrefix) + "-", 0) == 0 && entry.path().extension() == ".pgm") {
      pages.push_back(entry.path());
    }
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

}  // namespace norvane::kefra
