// Runs `norvane extract` as a user would and reads the JSON it prints.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/text_pdf.h"
#include "tests/support/temp_dir.h"

// Starts the real binary as a child process, with a data directory of its own, and checks its exit
// status, its JSON and the files it leaves behind. run_norvane() spawns the child, drains both
// output pipes until they close or a deadline passes, and then reaps it. parse_all() splits
// standard output into JSON objects, which the tests compare with the text that write_invoice()
// put in the PDF. Standard error is kept apart, so messages can be checked without disturbing the
// JSON.
extern char** environ;

namespace {

using json = nlohmann::ordered_json;
using norvane::testing::TempDir;

// The status is the exit code, or 128 plus the signal number for a child that was killed, so a run
// stopped at the deadline gives 128 + 9 = 137.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the binary with `args` and NORVANE_DATA_DIR set to `data_dir`, collecting standard output
// and standard error apart; a run that takes longer than a minute is killed.
RunResult run_norvane(const std::vector<std::string>& args, const std::filesystem::path& data_dir) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);

  std::vector<std::string> env_strings = {"NORVANE_DATA_DIR=" + data_dir.string(),
                                          "ASAN_OPTIONS=detect_leaks=0"};
  // Inherited values of these variables are left out, so settings in the tester's own shell can't
  // reach the child or compete with the two entries above.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("NORVANE_", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0) {
      env_strings.push_back(entry);
    }
  }
  // These pointers lead into env_strings, which must not change from here until the spawn: growing
  // the vector could move the strings. The same holds for argv_strings below. Both arrays must end
  // with a null pointer.
  std::vector<char*> env;
  for (auto& s : env_strings)
    env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_strings = {NORVANE_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
  // The parent's copies of the write ends have to be closed as well. While one stays open, the
  // reads below would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);

  RunResult run;
  // Both pipes are watched together. Reading one to its end first could hang, with the child
  // blocked on the other once that pipe is full.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 200 ms timeout brings the loop back to its deadline check even when the child prints
    // nothing.
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN. It is read all the same, until read()
      // returns 0 and shows that nothing is left.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll() ignores negative descriptors, so a finished stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // A stream still open here means that the deadline passed. The kill keeps waitpid() from
  // blocking on a child that would not end.
  if (open > 0) ::kill(pid, SIGKILL);
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::vector<json> parse_all(const std::string& output) {
  std::vector<json> objects;
  std::istringstream in(output);
  // The objects follow one another without an enclosing array. Skipping white space before the
  // peek keeps a final newline from being taken for one more object. Malformed output makes the
  // JSON reader throw, which fails the test.
  while (in >> std::ws, in.peek() != EOF) {
    json object;
    in >> object;
    objects.push_back(std::move(object));
  }
  return objects;
}

// The file name matters as much as the text: the first test expects number 42 and the hint "Acme"
// from it. The amounts agree with each other, 1000 + 210 = 1210, with 210 being 21% of 1000.
std::filesystem::path write_invoice(const std::filesystem::path& dir) {
  const auto path = dir / "42_Acme.pdf";
  norvane::testing::write_file(path, norvane::fixtures::helvetica_text_pdf({
                                         "ACME SERVICIOS S.L.",
                                         "CIF: B87654321",
                                         "Invoice number INV-2041-0007",
                                         "Fecha de emision: 15/03/2024",
                                         "Base imponible: 1.000,00 EUR",
                                         "IVA 21% 210,00 EUR",
                                         "Total factura: 1.210,00 EUR",
                                     }));
  return path;
}

TEST(ExtractProcess, PrintsTheExtractionAsJsonWithoutServingOrCreatingADatabase) {
  // The invoices live outside the data directory, so whatever appears in there comes from the
  // program.
  TempDir data, files;
  const auto invoice = write_invoice(files.path());
  const RunResult run =
      run_norvane({"extract", invoice.string(), (files / "gone.pdf").string()}, data.path());
  // One missing file makes the whole run return 1, yet both files still get an object in the
  // output.
  EXPECT_EQ(run.status, 1) << run.err;  // one of the files does not exist
  const auto objects = parse_all(run.out);
  ASSERT_EQ(objects.size(), 2u) << run.out << run.err;

  const json& r = objects[0];
  EXPECT_EQ(r["filename"], "42_Acme.pdf");
  EXPECT_EQ(r["pdf_number"], 42);
  EXPECT_EQ(r["company_hint"], "Acme");
  EXPECT_EQ(r["is_searchable"], true);
  EXPECT_FALSE(r.contains("raw_text"));
  const json& f = r["extracted"];
  // The amount printed as "1.210,00" comes back as a string with a decimal point and no thousands
  // separator.
  EXPECT_EQ(f["total_amount"], "1210.00");
  EXPECT_EQ(f["total_amount_confidence"], 0.9);
  EXPECT_EQ(f["base_amount"], "1000.00");
  EXPECT_EQ(f["vat_amount"], "210.00");
  EXPECT_EQ(f["vat_number"], "B87654321");
  EXPECT_EQ(f["invoice_number"], "INV-2041-0007");
  EXPECT_EQ(f["invoice_date_raw"], "15/03/2024");
  EXPECT_EQ(f["company_name_fuzzy"], "ACME SERVICIOS S.L.");
  EXPECT_EQ(objects[1]["filename"], "gone.pdf");
  EXPECT_EQ(objects[1]["extracted"], json::object());

  EXPECT_EQ(run.out.find("http://"), std::string::npos) << "no banner, no server";
  // The notice belongs on standard error, where it can't break the JSON on standard output.
  EXPECT_NE(run.err.find("No NORVANE database"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(data / "norvane.db"));
  EXPECT_FALSE(std::filesystem::exists(data / "instance.lock"));
}

TEST(ExtractProcess, TextOnRequestAndAnUnreadableDatabaseIsLeftAlone) {
  TempDir data, files;
  const auto invoice = write_invoice(files.path());
  // Plain text under the database's name, which can't be opened as one. The run must still
  // succeed, mention it on standard error and leave every byte as it was.
  const std::string not_a_database = "my notes, saved under the wrong name\n";
  norvane::testing::write_file(data / "norvane.db", not_a_database);

  const RunResult run = run_norvane({"extract", "--text", invoice.string()}, data.path());
  EXPECT_EQ(run.status, 0) << run.err;
  const auto objects = parse_all(run.out);
  ASSERT_EQ(objects.size(), 1u) << run.out << run.err;
  EXPECT_NE(objects[0]["raw_text"].get<std::string>().find("Total factura: 1.210,00 EUR\n"),
            std::string::npos)
      << objects[0]["raw_text"];
  EXPECT_EQ(objects[0]["extracted"]["total_amount"], "1210.00");
  EXPECT_NE(run.err.find("Could not read"), std::string::npos) << run.err;
  EXPECT_EQ(norvane::testing::read_file(data / "norvane.db"), not_a_database);
}

TEST(ExtractProcess, NeedsAtLeastOneFile) {
  TempDir data;
  const RunResult run = run_norvane({"extract"}, data.path());
  // The exact code is left open, and text on standard output is accepted as long as it holds no
  // brace that could begin an object.
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(run.out.empty() || run.out.find('{') == std::string::npos) << run.out;
}

}  // namespace
