// 300 single-row settings commits: write-ahead journal against the rollback journal.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/db/database.h"
#include "core/db/sqlite_connection.h"
#include "core/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane;

// The same pool, with connections left on SQLite's default rollback journal.
class RollbackJournalDatabase : public db::SqliteDatabase {
 public:
  using SqliteDatabase::SqliteDatabase;

 protected:
  std::unique_ptr<db::Connection> open_connection() override {
    db::SqliteOptions options;
    options.wal = false;
    auto conn = std::make_unique<db::SqliteConnection>(path(), options);
    conn->exec("PRAGMA journal_mode=DELETE");
    return conn;
  }
};

template <typename DatabaseType>
void settings_commits(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "norvane-bench-settings";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    DatabaseType database(dir / "norvane.db");
    schema::Metadata metadata;
    declare_settings_tables(metadata);
    schema::create_all(*database.lease(), metadata);
    state.ResumeTiming();
    for (int i = 0; i < 300; ++i) {
      AppSetting::set(database, "bench.key" + std::to_string(i % 20), std::to_string(i));
    }
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * 300);
}

BENCHMARK_TEMPLATE(settings_commits, db::SqliteDatabase)
    ->Name("settings_300_commits/wal")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(settings_commits, RollbackJournalDatabase)
    ->Name("settings_300_commits/rollback_journal")
    ->Unit(benchmark::kMillisecond);

}  // namespace
