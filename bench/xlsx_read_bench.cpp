// Reading a 50,000-row bank statement with read_table, against the floor of any XLSX reader:
// unpacking the sheet XML (`unzip -p`) and parsing it with pugixml, nothing more. The goal is
// read_table at most twice that baseline; BM_XlsxRead50k_Ratio reports the ratio directly.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>
#include <string>

#include "core/services/excel_io.h"

namespace {

constexpr int kRows = 50'000;

// The workbook is generated once and cached in the temporary folder between runs.
const std::filesystem::path& statement_path() {
  static const std::filesystem::path path = [] {
    const auto file = std::filesystem::temp_directory_path() / "norvane-bench-statement-50k.xlsx";
    if (std::filesystem::exists(file)) return file;
    const auto partial = file.string() + ".partial";
    lxw_workbook* workbook = workbook_new(partial.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Movimientos");
    lxw_format* date = workbook_add_format(workbook);
    format_set_num_format(date, "dd/mm/yyyy");
    const char* headers[] = {"Fecha", "Fecha valor", "Concepto", "Importe", "Divisa", "Disponible"};
    for (int c = 0; c < 6; ++c)
      worksheet_write_string(sheet, 0, c, headers[c], nullptr);
    const char* payees[] = {"TRANSFERENCIA ACME S.L.", "RECIBO IBERDROLA",
                            "COMPRA TARJETA",          "NOMINA",
                            "COMISION MANTENIMIENTO",  "BIZUM ENVIADO"};
    double balance = 10'000;
    for (int r = 1; r <= kRows; ++r) {
      lxw_datetime day = {2024 + r / 20'000, 1 + (r / 31) % 12, 1 + r % 28, 0, 0, 0};
      worksheet_write_datetime(sheet, r, 0, &day, date);
      worksheet_write_datetime(sheet, r, 1, &day, date);
      const std::string reason =
          std::string(payees[r % 6]) + " REF " + std::to_string(100'000 + r * 7 % 90'000);
      worksheet_write_string(sheet, r, 2, reason.c_str(), nullptr);
      const double amount = ((r * 7919) % 200'000 - 100'000) / 100.0;
      balance += amount;
      worksheet_write_number(sheet, r, 3, amount, nullptr);
      worksheet_write_string(sheet, r, 4, "EUR", nullptr);
      worksheet_write_number(sheet, r, 5, balance, nullptr);
    }
    if (workbook_close(workbook) != LXW_NO_ERROR) std::abort();
    std::filesystem::rename(partial, file);
    return file;
  }();
  return path;
}

size_t read_table_once() {
  const auto rows = norvane::read_table(statement_path());
  if (rows.size() != kRows + 1) std::abort();
  return rows.size();
}

size_t baseline_once() {
  const std::string command =
      "unzip -p '" + statement_path().string() + "' xl/worksheets/sheet1.xml";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) std::abort();
  std::string xml;
  char chunk[1 << 16];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
    xml.append(chunk, n);
  if (::pclose(pipe) != 0) std::abort();
  pugi::xml_document document;
  if (!document.load_buffer_inplace(xml.data(), xml.size())) std::abort();
  return xml.size();
}

void BM_XlsxRead50k_ReadTable(benchmark::State& state) {
  statement_path();
  for (auto _ : state)
    benchmark::DoNotOptimize(read_table_once());
}
BENCHMARK(BM_XlsxRead50k_ReadTable)->Unit(benchmark::kMillisecond);

void BM_XlsxRead50k_UnzipPugixmlBaseline(benchmark::State& state) {
  statement_path();
  for (auto _ : state)
    benchmark::DoNotOptimize(baseline_once());
}
BENCHMARK(BM_XlsxRead50k_UnzipPugixmlBaseline)->Unit(benchmark::kMillisecond);

// CPU seconds used so far by this process, or by its finished children (the unzip runs).
double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Both readings in each iteration, interleaved so that machine load hits them alike. `ratio` is
// read_table's elapsed time over the baseline's (goal: at most 2); `cpu_ratio` compares the CPU
// time spent, the unzip process's included, which a busy machine disturbs less.
void BM_XlsxRead50k_Ratio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  statement_path();
  Clock::duration reading{}, baseline{};
  double reading_cpu = 0, baseline_cpu = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    double cpu = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
    benchmark::DoNotOptimize(baseline_once());
    baseline += Clock::now() - start;
    double now_cpu = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
    baseline_cpu += now_cpu - cpu;
    start = Clock::now();
    cpu = now_cpu;
    benchmark::DoNotOptimize(read_table_once());
    reading += Clock::now() - start;
    reading_cpu += cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) - cpu;
  }
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  const double iterations = static_cast<double>(state.iterations());
  state.counters["read_table_ms"] = ms(reading) / iterations;
  state.counters["baseline_ms"] = ms(baseline) / iterations;
  state.counters["ratio"] = ms(reading) / ms(baseline);
  state.counters["read_table_cpu_ms"] = reading_cpu * 1000 / iterations;
  state.counters["baseline_cpu_ms"] = baseline_cpu * 1000 / iterations;
  state.counters["cpu_ratio"] = reading_cpu / baseline_cpu;
}
BENCHMARK(BM_XlsxRead50k_Ratio)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
