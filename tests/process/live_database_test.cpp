// The live database against another SQLite client. Any client that opens and closes norvane.db
// while the program runs (the sqlite3 shell, a database browser, a script) checkpoints and
// deletes the write-ahead log when it believes it was the last user of the file: it believes so
// exactly when this process holds no lock on the file. Imports committed after that went to a
// deleted log and were lost at the next hard stop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <set>

#include "tests/fixtures/text_pdf.h"
#include "tests/process/norvane_process.h"
#include "tests/support/file_locks.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using norvane::testing::holds_lock;
using norvane::testing::Process;
using norvane::testing::TempDir;

// Rows of a query, each value as text ("<null>" for null), through a connection of its own.
std::vector<std::vector<std::string>> query(const fs::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  std::vector<std::vector<std::string>> rows;
  char* error = nullptr;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int n, char** values, char**) {
        std::vector<std::string> row;
        for (int i = 0; i < n; ++i)
          row.push_back(values[i] ? values[i] : "<null>");
        static_cast<std::vector<std::vector<std::string>>*>(out)->push_back(std::move(row));
        return 0;
      },
      &rows, &error);
  EXPECT_EQ(error, nullptr) << sql << ": " << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
  return rows;
}

constexpr const char* kShell = "/usr/bin/sqlite3";

// What the sqlite3 shell prints for `sql` on the database (its own process and library).
std::string run_shell(const fs::path& db_file, const std::string& sql) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string shell = kShell, file = db_file.string(), statement = sql;
  char* argv[] = {shell.data(), file.data(), statement.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, kShell, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  return output;
}

// The start-up backup reads the live file's header on its own thread; its snapshot appears
// once that is done.
bool wait_for_startup_backup(const fs::path& backups) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(backups, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("norvane-", 0) == 0 && entry.path().extension() == ".db") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string invoice_pdf(int n) {
  return norvane::fixtures::helvetica_text_pdf({
      "PROVEEDOR " + std::to_string(n) + " S.L.",
      "CIF: B8765432" + std::to_string(n),
      "Factura numero F-" + std::to_string(2000 + n),
      "Fecha: 15/03/2025",
      "Total factura: " + std::to_string(20 + n) + ",00 EUR",
  });
}

std::set<fs::path> files_under(const fs::path& tree) {
  std::set<fs::path> files;
  if (!fs::is_directory(tree)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (entry.is_regular_file()) files.insert(fs::weakly_canonical(entry.path()));
  }
  return files;
}

TEST(LiveDatabase, ImportsSurviveAnotherClientAndAHardStop) {
  TempDir dir;
  const fs::path db_file = dir / "norvane.db";
  {
    Process norvane(dir.path());
    norvane.read_until("  Modules: ");
    ASSERT_GT(norvane.port(), 0) << norvane.output();
    ASSERT_TRUE(wait_for_startup_backup(dir / "backups")) << norvane.output();
    EXPECT_TRUE(holds_lock(norvane.pid(), db_file)) << "the program holds no lock on its database";

    // Other clients open and close the database once each: this process, and the system's
    // sqlite3 shell where there is one. An SQLite as recent as ours also looks at the -shm
    // before it takes itself for the last user; older ones, like the shell's, only try the
    // database file's lock.
    EXPECT_EQ(query(db_file, "SELECT count(*) FROM movements"),
              (std::vector<std::vector<std::string>>{{"0"}}));
    if (fs::exists(kShell)) {
      EXPECT_EQ(run_shell(db_file, "SELECT count(*) FROM movements;"), "0\n");
    }
    RecordProperty("sqlite3_shell", fs::exists(kShell) ? "used" : "absent");
    EXPECT_TRUE(fs::exists(db_file.string() + "-wal")) << "the live write-ahead log was deleted";

    auto client = norvane.client();
    client.set_read_timeout(60);
    for (int n = 1; n <= 2; ++n) {
      httplib::MultipartFormDataItems items = {
          {"files", invoice_pdf(n), "factura-" + std::to_string(n) + ".pdf", "application/pdf"},
          {"pdf_id_ack", "1", "", ""}};
      const auto answer = client.Post("/kefra/import/upload", items);
      ASSERT_TRUE(answer);
      ASSERT_EQ(answer->status, 200) << answer->body;
      const json body = json::parse(answer->body);
      ASSERT_EQ(body["results"].size(), 1u) << answer->body;
      EXPECT_EQ(body["results"][0]["status"], "ok") << answer->body;
    }
    EXPECT_TRUE(holds_lock(norvane.pid(), db_file));
    ::kill(norvane.pid(), SIGKILL);
    EXPECT_EQ(norvane.wait_exit(), 128 + SIGKILL);
    fs::remove(dir / "instance.lock");  // a killed process cannot release it
  }
  {
    Process norvane(dir.path());
    norvane.read_until("  Modules: ");
    ASSERT_GT(norvane.port(), 0) << norvane.output();
    auto client = norvane.client();
    client.Post("/shutdown", "", "text/plain");
    EXPECT_EQ(norvane.wait_exit(), 0) << norvane.output();
  }

  EXPECT_EQ(query(db_file, "SELECT pdf_number FROM movements ORDER BY pdf_number"),
            (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
  EXPECT_EQ(query(db_file, "SELECT value FROM app_settings WHERE key = 'next_pdf_id'"),
            (std::vector<std::vector<std::string>>{{"3"}}));
  std::set<fs::path> referenced;
  for (const auto& row : query(db_file, "SELECT extraction_notes FROM movements")) {
    const json notes = json::parse(row[0], nullptr, false);
    ASSERT_TRUE(notes.is_object() && notes.contains("storage_path")) << row[0];
    referenced.insert(fs::weakly_canonical(dir / notes["storage_path"].get<std::string>()));
  }
  EXPECT_EQ(files_under(dir / "kefra" / "invoices"), referenced) << "orphan or missing PDFs";
  EXPECT_EQ(referenced.size(), 2u);
}

}  // namespace
