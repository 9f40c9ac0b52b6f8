// OCR of a one-page scan at 300 dpi through the whole fallback path (page count, rendering,
// recognition, scratch folder, captured output) against running pdftoppm and tesseract by
// hand on the same page. Both are timed in turn within each iteration, so a busy machine
// slows both alike. Goal: the fallback path takes at most 1.15 times as long.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/kefra/services/ocr/ocr_pdf_text.h"
#include "modules/kefra/services/settings/native_tools.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace norvane::kefra;

constexpr int kDpi = 300;

// An A4 page at 300 dpi with invoice lines drawn in Leptonica's built-in bitmap font (drawn at
// 150 dpi and doubled), saved as a PDF holding only the image.
fs::path write_scan(const fs::path& dir) {
  const std::vector<std::string> lines = {
      "TALLERES MARTIN S.L.",    "CIF B12345678",     "Calle Mayor 12, 28001 Madrid",
      "FACTURA N. 2026-0042",    "Fecha: 15/03/2026", "Reparacion de maquinaria 1.200,00",
      "Base imponible 1.200,00", "IVA 21% 252,00",    "TOTAL FACTURA 1.452,00 EUR"};
  L_BMF* font = bmfCreate(nullptr, 20);
  PIX* half = pixCreate(1240, 1754, 8);
  pixSetAll(half);
  int y = 150;
  for (const auto& line : lines) {
    pixSetTextline(half, font, line.c_str(), 0x0, 110, y, nullptr, nullptr);
    y += 70;
  }
  PIX* page = pixScale(half, 2.0, 2.0);
  l_uint8* data = nullptr;
  size_t size = 0;
  pixConvertToPdfData(page, L_FLATE_ENCODE, 0, &data, &size, 0, 0, kDpi, nullptr, nullptr, 0);
  const fs::path path = dir / "scan.pdf";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
  lept_free(data);
  pixDestroy(&page);
  pixDestroy(&half);
  bmfDestroy(&font);
  return path;
}

// The by-hand baseline: start the program, wait for it, nothing else.
void run_plain(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("could not start " + args[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

void by_hand(const NativeTools& tools, const fs::path& pdf, const fs::path& dir) {
  run_plain({tools.pdftoppm().string(), "-r", std::to_string(kDpi), "-gray", pdf.string(),
             (dir / "hand").string()});
  run_plain({tools.tesseract.path, (dir / "hand-1.pgm").string(), (dir / "hand-text").string(),
             "-l", "spa", "--dpi", std::to_string(kDpi)});
  fs::remove(dir / "hand-1.pgm");
  fs::remove(dir / "hand-text.txt");
}

void BM_OcrFallbackVersusByHand(benchmark::State& state) {
  const auto tools = discover_native_tools(ToolSearchEnvironment::from_process(false));
  if (!tools.tesseract.available || !tools.poppler.available) {
    state.SkipWithError("tesseract or poppler is not installed");
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "norvane-bench-ocr-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path dir = pattern;
  const fs::path pdf = write_scan(dir);
  ::setenv("OMP_THREAD_LIMIT", "1", 1);  // the same thread limit the fallback path sets

  OcrSetup setup;
  setup.tesseract_cmd = tools.tesseract.path;
  setup.poppler_path = tools.poppler.path;
  setup.dpi = kDpi;
  setup.language = [] { return std::string("spa"); };

  double fallback_seconds = 0;
  double by_hand_seconds = 0;
  bool found_total = true;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto result = ocr_pdf_detailed(setup, pdf);
    const double fallback = std::chrono::duration<double>(Clock::now() - start).count();
    found_total = found_total && result.text.find("1.452,00") != std::string::npos;

    start = Clock::now();
    by_hand(tools, pdf, dir);
    const double hand = std::chrono::duration<double>(Clock::now() - start).count();

    fallback_seconds += fallback;
    by_hand_seconds += hand;
    state.SetIterationTime(fallback);
  }
  state.counters["by_hand_ms"] = benchmark::Counter(by_hand_seconds * 1000 / state.iterations());
  state.counters["fallback_ms"] = benchmark::Counter(fallback_seconds * 1000 / state.iterations());
  state.counters["ratio"] = benchmark::Counter(fallback_seconds / by_hand_seconds);
  state.counters["total_read"] = benchmark::Counter(found_total ? 1 : 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

BENCHMARK(BM_OcrFallbackVersusByHand)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace
