// The start-up check of the invoice-ID counter against what is on disk: the names of 10,000
// stored PDFs in year and quarter folders, and a journal mirror of 2,000 operations.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "modules/kefra/services/storage/invoice_ids.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane::kefra;

constexpr int kFiles = 10000;
constexpr int kOperations = 2000;

fs::path make_tree() {
  const fs::path root = fs::temp_directory_path() / "norvane-bench-id-scan";
  fs::remove_all(root);
  for (int id = 1; id <= kFiles; ++id) {
    const fs::path folder =
        root / "invoices" / std::to_string(2020 + id % 6) / ("Q" + std::to_string(1 + id % 4));
    fs::create_directories(folder);
    std::ofstream(folder /
                  (std::to_string(id) + "_supplier invoice " + std::to_string(id) + ".pdf"));
  }
  std::ofstream mirror(root / "kefra-ids.jsonl");
  for (int op = 1; op <= kOperations; ++op) {
    mirror << R"({"journal_id": )" << op
           << R"(, "created_at": "2026-03-01T10:15:00+00:00", "op_type": "lock", )"
           << R"("summary": "lock 1 invoice", "backup_file": null, "items": [{"movement_id": )"
           << op << R"(, "old_pdf_number": )" << op << R"(, "new_pdf_number": )" << op
           << R"(, "old_pdf_filename": "x.pdf", "new_pdf_filename": "x.pdf", )"
           << R"("old_storage_path": null, "new_storage_path": null, "file_status": )"
           << R"("not_requested"}]})"
           << "\n";
  }
  return root;
}

void start_up_id_scan(benchmark::State& state) {
  const fs::path root = make_tree();
  for (auto _ : state) {
    const long long tree = highest_id_in_tree(root / "invoices", false);
    const long long mirror = highest_id_in_mirror(root / "kefra-ids.jsonl");
    if (tree != kFiles || mirror != kOperations) state.SkipWithError("wrong highest ID");
    benchmark::DoNotOptimize(tree + mirror);
  }
  fs::remove_all(root);
  state.SetItemsProcessed(state.iterations() * (kFiles + kOperations));
}

BENCHMARK(start_up_id_scan)
    ->Name("start_up_id_scan/10000_pdfs_2000_mirror_lines")
    ->Unit(benchmark::kMillisecond);

}  // namespace
