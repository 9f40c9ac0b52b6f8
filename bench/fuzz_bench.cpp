// One company name scored against a month of bank reasons, the way reconciliation ranks them:
// WRatio and token_set_ratio, with the name prepared once (CachedQuery) and without.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text/fuzz.h"

namespace {

using namespace norvane;

constexpr const char* kCompanyName = "SUMINISTROS ELÉCTRICOS IBÁÑEZ S.L.";

// Upper-cased bank narratives of assorted lengths: transfers, card payments, direct debits.
std::vector<std::string> bank_reasons(size_t count) {
  static const char* const kPrefixes[] = {"TRANSFERENCIA A ",    "RECIBO ",       "PAGO TARJETA ",
                                          "ADEUDO DOMICILIADO ", "TRANSF. SEPA ", ""};
  static const char* const kParties[] = {
      "SUMINISTROS ELECTRICOS IBANEZ", "TELEFONICA DE ESPANA SAU",
      "AMAZON BUSINESS EU SARL",       "IBERDROLA CLIENTES",
      "MUTUA MADRILENA AUTOMOVILISTA", "GESTORIA LOPEZ Y ASOCIADOS S.L.",
      "CAFETERIA LA ESQUINA",          "AUTOPISTAS AUMAR AP-7 PEAJE",
      "O'BRIEN CONSULTING LTD",        "PAPELERIA NUNEZ"};
  static const char* const kSuffixes[] = {"", " FRA 2026-0153", " REF 88412093 CONCEPTO MARZO",
                                          " NOMINA", " COMISION MANTENIMIENTO CUENTA"};
  std::vector<std::string> reasons;
  reasons.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    reasons.push_back(std::string(kPrefixes[i % 6]) + kParties[(i * 7) % 10] + kSuffixes[i % 5]);
  }
  return reasons;
}

constexpr size_t kReasons = 500;

template <double (*Score)(std::string_view, std::string_view, double)>
void free_function(benchmark::State& state) {
  const auto reasons = bank_reasons(kReasons);
  for (auto _ : state) {
    double best = 0;
    for (const auto& reason : reasons)
      best = std::max(best, Score(kCompanyName, reason, 0));
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * reasons.size()));
}

template <double (fuzz::CachedQuery::*Score)(std::string_view, double) const>
void cached_query(benchmark::State& state) {
  const auto reasons = bank_reasons(kReasons);
  for (auto _ : state) {
    const fuzz::CachedQuery query(kCompanyName);
    double best = 0;
    for (const auto& reason : reasons)
      best = std::max(best, (query.*Score)(reason, 0));
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * reasons.size()));
}

void BM_FuzzWRatio(benchmark::State& state) {
  free_function<fuzz::WRatio>(state);
}
void BM_FuzzWRatioCached(benchmark::State& state) {
  cached_query<&fuzz::CachedQuery::WRatio>(state);
}
void BM_FuzzTokenSetRatio(benchmark::State& state) {
  free_function<fuzz::token_set_ratio>(state);
}
void BM_FuzzTokenSetRatioCached(benchmark::State& state) {
  cached_query<&fuzz::CachedQuery::token_set_ratio>(state);
}

BENCHMARK(BM_FuzzWRatio);
BENCHMARK(BM_FuzzWRatioCached);
BENCHMARK(BM_FuzzTokenSetRatio);
BENCHMARK(BM_FuzzTokenSetRatioCached);

}  // namespace
