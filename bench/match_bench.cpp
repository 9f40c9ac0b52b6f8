// Match proposals over large unmatched pools, against loading the same two pools from the
// database. Goal: computing the proposals (pools loaded by the engine itself included) takes at
// most 3 times as long as loading the pools, so that pairing and naming stay cheap beside the
// reading on every dashboard load. Three shapes: 15,000 invoices against 5,000 bank rows; the
// same with every invoice currency unrecorded (the name-checked fallback tier runs on every
// pair in the amount band); and 1,000 identical subscriptions against 1,000 identical payments.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "bench/match_fixture.h"
#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/models/contact.h"
#include "core/settings.h"
#include "modules/kefra/models/kefra_tables.h"
#include "modules/kefra/models/movement_rows.h"
#include "modules/kefra/services/matching/proposal_engine.h"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace norvane;
using kefra::Movement;
using norvane::bench::build_database;
using norvane::bench::Shape;

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void proposals_against_pool_load(benchmark::State& state, Shape shape) {
  const fs::path dir = fs::temp_directory_path() / "norvane-bench-match";
  auto database = build_database(dir, shape);
  double load_total = 0, propose_total = 0;
  size_t proposals = 0;
  for (auto _ : state) {
    auto start = SteadyClock::now();
    {
      auto lease = database->lease();
      benchmark::DoNotOptimize(kefra::load_match_pools(*lease, {}));
    }
    load_total += seconds_since(start);
    start = SteadyClock::now();
    const auto found = kefra::find_proposals(*database, {});
    const double seconds = seconds_since(start);
    propose_total += seconds;
    proposals = found.size();
    state.SetIterationTime(seconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_s"] = load_total / n;
  state.counters["proposals_s"] = propose_total / n;
  state.counters["ratio"] = propose_total / load_total;
  state.counters["proposals"] = static_cast<double>(proposals);
  database.reset();
  fs::remove_all(dir);
}

BENCHMARK_CAPTURE(proposals_against_pool_load, year, Shape::year)
    ->Name("match_15000_invoices_5000_bank_vs_pool_load")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(proposals_against_pool_load, unrecorded, Shape::unrecorded)
    ->Name("match_15000_unrecorded_currency_5000_bank_vs_pool_load")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(proposals_against_pool_load, subscriptions, Shape::subscriptions)
    ->Name("match_1000_subscriptions_of_49_99_vs_pool_load")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
