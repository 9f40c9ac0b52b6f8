// The Reconcile screen's state answer (proposals, both unmatched pools, every card as JSON) with
// 15,000 unmatched invoices and 5,000 bank rows, against computing the proposals alone.
// Goal: at most 1.5 times.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/match_fixture.h"
#include "modules/kefra/routes/reconcile_json.h"
#include "modules/kefra/services/matching/proposal_engine.h"
#include "modules/kefra/services/reconcile/reconcile_service.h"

namespace {

using namespace norvane;
using SteadyClock = std::chrono::steady_clock;

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void reconcile_state_vs_proposals(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "norvane-bench-reconcile";
  auto database = norvane::bench::build_database(dir, norvane::bench::Shape::year);
  kefra::InvoiceIds ids(*database);
  kefra::IdOperationRunner runner(kefra::IdOperationRunner::Options{
      .db = *database, .mirror = kefra::JournalMirror(dir / "kefra-ids.jsonl")});
  kefra::ExclusionRules rules(*database, Clock::system());
  kefra::ReconcileService reconcile({*database, Clock::system(), ids, runner, rules});
  double proposals_total = 0, state_total = 0;
  for (auto _ : state) {
    auto start = SteadyClock::now();
    benchmark::DoNotOptimize(kefra::find_proposals(*database, {}));
    proposals_total += seconds_since(start);
    start = SteadyClock::now();
    benchmark::DoNotOptimize(kefra::state_json_text(reconcile.state()).size());
    const double seconds = seconds_since(start);
    state_total += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["proposals_s"] = proposals_total / n;
  state.counters["state_s"] = state_total / n;
  state.counters["ratio"] = state_total / proposals_total;
  database.reset();
  std::filesystem::remove_all(dir);
}

BENCHMARK(reconcile_state_vs_proposals)
    ->Name("reconcile_state_15000_invoices_5000_bank_vs_proposals")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
