// Listing 20,000 movements in their JSON form with 20 enabled exclusion rules (10 of them
// regular expressions) against the same listing with no rules. Goal: the rules add at most 50 %.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "core/db/database.h"
#include "core/models/contact.h"
#include "modules/kefra/models/kefra_tables.h"
#include "modules/kefra/models/movement_fields.h"
#include "modules/kefra/models/movement_rows.h"
#include "modules/kefra/services/rules/exclusion_rules.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane;
using namespace norvane::kefra;

constexpr int kMovements = 20000;

const char* const kReasons[] = {"TRANSFERENCIA A CUENTA PROPIA", "RECIBO ENDESA ENERGIA",
                                "NOMINA ENERO EMPLEADO",         "COMPRA TARJETA AMAZON EU",
                                "PAGO IMPUESTOS AEAT MOD 303",   "BIZUM DE MARIA LOPEZ",
                                "CUOTA PRESTAMO 1234",           "Cargo comisión mantenimiento",
                                "TRANSF. A ACME SUMINISTROS",    "PAYPAL *SPOTIFY"};

void fill(db::Database& database) {
  auto lease = database.lease();
  schema::Metadata core;
  declare_contact_tables(core);
  schema::create_all(*lease, core);
  schema::Metadata kefra;
  declare_kefra_tables(kefra);
  schema::create_all(*lease, kefra);
  db::Transaction tx(database);
  for (int i = 0; i < kMovements; ++i) {
    Movement m;
    m.has_bank_row = i % 3 != 0;
    m.has_pdf = !m.has_bank_row;
    m.direction = i % 5 == 0 ? "emitted" : "received";
    m.reason = std::string(kReasons[i % 10]) + " " + std::to_string(i);
    m.company_name = "Proveedor " + std::to_string(i % 400) + " SL";
    m.movement_type = i % 2 ? "Recibo" : "Transferencia";
    m.amount = Decimal::from_cents(1000 + i);
    insert_movement(tx.conn(), m, Clock::system());
  }
  const char* const plain[][3] = {{"description", "contains", "nomina"},
                                  {"description", "contains", "aeat"},
                                  {"issuer", "equals", "proveedor 7 sl"},
                                  {"issuer", "contains", "gestoria"},
                                  {"movement_type", "equals", "traspaso"},
                                  {"description", "contains", "prestamo"},
                                  {"description", "contains", "seguridad social"},
                                  {"issuer", "contains", "ayuntamiento"},
                                  {"direction", "equals", "emitted"},
                                  {"description", "equals", "comision"}};
  const char* const patterns[][2] = {{"description", "^transf"},
                                     {"description", "\\bcuota\\b.*\\d+"},
                                     {"description", "imp(uesto|\\.)s?"},
                                     {"issuer", "^proveedor 1\\d sl$"},
                                     {"description", "n[oó]mina"},
                                     {"description", "(recibo|cargo) .*energ"},
                                     {"description", "mod(elo)? ?(111|115|303)"},
                                     {"movement_type", "^tras"},
                                     {"description", "bizum de .* lopez"},
                                     {"description", "paypal \\*\\w+"}};
  long long id = 0;
  for (const auto& rule : plain) {
    tx->execute(
        "INSERT INTO exclusion_rules (id, field, operator, value, enabled) VALUES (?, ?, ?, ?, ?)",
        {++id, rule[0], rule[1], rule[2], true});
  }
  for (const auto& rule : patterns) {
    tx->execute(
        "INSERT INTO exclusion_rules (id, field, operator, value, enabled) VALUES (?, ?, ?, ?, ?)",
        {++id, rule[0], "regex", rule[1], true});
  }
  tx.commit();
}

// The listing as the Movements page's route builds it: every row read and written as JSON.
size_t list_all(db::Database& database, const RuleMatcher& matcher) {
  auto lease = database.lease();
  size_t bytes = 0;
  lease->for_each(movement_select_sql(), {}, [&](const db::Row& row) {
    bytes += movement_json(Movement::from_row(row), matcher).size();
    return true;
  });
  return bytes;
}

void listing_20000_movements_rules_vs_none(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "norvane-bench-exclusion";
  fs::remove_all(dir);
  fs::create_directories(dir);
  db::SqliteDatabase database(dir / "norvane.db");
  fill(database);
  using clock = std::chrono::steady_clock;
  double with_rules = 0;
  double without = 0;
  for (auto _ : state) {
    const auto start = clock::now();
    const ExclusionRuleSet none({}, {});
    benchmark::DoNotOptimize(list_all(database, none.matcher()));
    const auto middle = clock::now();
    const ExclusionRuleSet rules = ExclusionRuleSet::load_enabled(*database.lease());
    benchmark::DoNotOptimize(list_all(database, rules.matcher()));
    const auto end = clock::now();
    without += std::chrono::duration<double>(middle - start).count();
    with_rules += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["no_rules_s"] = without / static_cast<double>(state.iterations());
  state.counters["20_rules_s"] = with_rules / static_cast<double>(state.iterations());
  state.counters["ratio"] = with_rules / without;
  fs::remove_all(dir);
}

BENCHMARK(listing_20000_movements_rules_vs_none)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
