// The Reconcile screen's state (proposals, both unmatched pools and every card as JSON) with
// 15,000 unmatched invoices and 5,000 bank rows, against computing the proposals alone.
// Goal: at most 1.5 times.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/match_fixture.h"
#include "modules/kefra/services/matching/proposal_engine.h"
#include "modules/kefra/services/reconcile/reconcile_service.h"

namespace {

using namespace norvane;
using SteadyClock = std::chrono::steady_clock;

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// What the state route writes: every proposal's cards and both pools as briefs.
size_t state_json_size(const kefra::ReconcileState& state) {
  nlohmann::ordered_json answer;
  auto& proposals = answer["proposals"] = nlohmann::ordered_json::array();
  for (const auto& proposal : state.proposals) {
    nlohmann::ordered_json card;
    card["kind"] = proposal.kind;
    card["bank"] = kefra::movement_brief(proposal.bank).to_json();
    for (const auto& invoice : proposal.invoices)
      card["invoices"].push_back(kefra::movement_brief(invoice).to_json());
    card["reason"] = proposal.reason;
    proposals.push_back(std::move(card));
  }
  for (const auto* side : {&state.invoices, &state.bank}) {
    auto& list = answer[side == &state.bank ? "bank" : "invoices"];
    for (const auto& m : *side)
      list.push_back(kefra::movement_brief(m).to_json());
  }
  return answer.dump().size();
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
    benchmark::DoNotOptimize(state_json_size(reconcile.state()));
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
