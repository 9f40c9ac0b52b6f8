#include "modules/kefra/services/ids/file_batch.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/fault_injection.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {

namespace fs = std::filesystem;
using norvane::testing::read_file;
using norvane::testing::TempDir;
using norvane::testing::write_file;

// Every file under the folder (hidden temporaries included) with its bytes.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return files;
}

// Invoices 1 and 2 of a renumber by +1 whose files shift along: 1_a -> 2_a and 2_a -> 3_a, the
// second target being the first source.
struct Shift {
  Shift() {
    write_file(dir / "1_a.pdf", "one");
    write_file(dir / "2_a.pdf", "two");
  }
  std::vector<BatchMove> moves() const {
    return {{7, dir / "1_a.pdf", dir / "2_a.pdf"}, {8, dir / "2_a.pdf", dir / "3_a.pdf"}};
  }
  TempDir tmp;
  fs::path dir = tmp.path();
};

TEST(FileBatch, AShiftOntoItsOwnSourcesGoesThroughAndRollsBackExactly) {
  Shift shift;
  FileBatch batch(shift.moves());
  EXPECT_TRUE(batch.move(Fs::real()).empty());
  EXPECT_EQ(files_in(shift.dir),
            (std::map<std::string, std::string>{{"2_a.pdf", "one"}, {"3_a.pdf", "two"}}));
  EXPECT_TRUE(batch.roll_back(Fs::real()).empty());
  EXPECT_EQ(files_in(shift.dir),
            (std::map<std::string, std::string>{{"1_a.pdf", "one"}, {"2_a.pdf", "two"}}));
}

TEST(FileBatch, ARefusedBatchMovesNothingAndEveryMoveSaysWhy) {
  const struct {
    const char* name;
    std::function<std::vector<BatchMove>(Shift&)> moves;
    std::vector<std::string> reasons;
  } cases[] = {
      {"a foreign file holds a target",
       [](Shift& s) {
         write_file(s.dir / "4_a.pdf", "foreign");
         return std::vector<BatchMove>{{7, s.dir / "1_a.pdf", s.dir / "3_a.pdf"},
                                       {8, s.dir / "2_a.pdf", s.dir / "4_a.pdf"}};
       },
       {"batch aborted - target 4_a.pdf exists", "batch aborted - target 4_a.pdf exists"}},
      {"two moves claim one target",
       [](Shift& s) {
         return std::vector<BatchMove>{{7, s.dir / "1_a.pdf", s.dir / "x.pdf"},
                                       {8, s.dir / "2_a.pdf", s.dir / "sub/../x.pdf"}};
       },
       {"batch aborted - target x.pdf also claimed by another item",
        "batch aborted - target x.pdf also claimed by another item"}},
      {"a source is gone",
       [](Shift& s) {
         return std::vector<BatchMove>{{7, s.dir / "1_a.pdf", s.dir / "5_a.pdf"},
                                       {8, s.dir / "9_a.pdf", s.dir / "6_a.pdf"}};
       },
       {"batch aborted - not found on disk", "batch aborted - not found on disk"}},
      {"the caller could not locate a source",
       [](Shift& s) {
         auto moves = s.moves();
         moves[0].source_error = "ambiguous: 2 files named 1_a.pdf in storage folder";
         return moves;
       },
       {"batch aborted - ambiguous: 2 files named 1_a.pdf in storage folder",
        "batch aborted - ambiguous: 2 files named 1_a.pdf in storage folder"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shift shift;
    FileBatch batch(c.moves(shift));
    const auto before = files_in(shift.dir);
    std::vector<std::string> reasons;
    for (const auto& f : batch.move(Fs::real()))
      reasons.push_back(f.reason);
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_EQ(files_in(shift.dir), before);
  }
}

TEST(FileBatch, AFailureAtAnyCallPutsEveryFileBack) {
  std::unique_ptr<Shift> shift;
  std::vector<BatchFailure> failures;
  const int calls = norvane::testing::fail_each_call_in_turn(
      [&](Fs& fs) {
        shift = std::make_unique<Shift>();
        FileBatch batch(shift->moves());
        failures = batch.move(fs);
      },
      [&](const norvane::testing::FaultRun&) {
        EXPECT_EQ(failures.size(), 2u);
        for (const auto& f : failures)
          EXPECT_EQ(f.reason.rfind("batch aborted - ", 0), 0u) << f.reason;
        EXPECT_EQ(files_in(shift->dir),
                  (std::map<std::string, std::string>{{"1_a.pdf", "one"}, {"2_a.pdf", "two"}}));
      });
  EXPECT_EQ(calls, 4) << "two files, two phases";
  EXPECT_TRUE(failures.empty());
}

// A rollback that cannot finish says where each file it could not put back is now; nothing is
// lost and nothing overwritten.
TEST(FileBatch, ARollbackNamesWhereEveryFileItCouldNotPutBackIs) {
  std::unique_ptr<Shift> shift;
  std::vector<BatchFailure> stuck;
  norvane::testing::fail_each_call_in_turn(
      [&](Fs& fs) {
        shift = std::make_unique<Shift>();
        FileBatch batch(shift->moves());
        ASSERT_TRUE(batch.move(Fs::real()).empty());
        stuck = batch.roll_back(fs);
      },
      [&](const norvane::testing::FaultRun&) {
        ASSERT_FALSE(stuck.empty());
        const std::map<long long, std::pair<std::string, std::string>> files = {
            {7, {"1_a.pdf", "one"}}, {8, {"2_a.pdf", "two"}}};
        for (const auto& [id, file] : files) {
          const fs::path home = shift->dir / file.first;
          if (fs::exists(home) && read_file(home) == file.second) continue;
          // Not home: a message of this file names the place that holds it.
          bool named = false;
          for (const auto& s : stuck) {
            if (s.id != id) continue;
            for (const char* marker : {"file is at ", "file kept at ", "file left at "}) {
              const auto at = s.reason.find(marker);
              if (at == std::string::npos) continue;
              std::string place = s.reason.substr(at + std::string(marker).size());
              place = place.substr(0, place.find(" ("));
              named = named || (fs::exists(place) && read_file(place) == file.second);
            }
          }
          EXPECT_TRUE(named) << file.first << " is neither home nor named";
        }
        EXPECT_EQ(files_in(shift->dir).size(), 2u) << "no file lost or copied";
      });
}

TEST(FileBatch, AFileWhoseSourceWasTakenMeanwhileIsKeptUnderARecoveryName) {
  Shift shift;
  FileBatch batch(shift.moves());
  ASSERT_TRUE(batch.move(Fs::real()).empty());
  write_file(shift.dir / "1_a.pdf", "another program's file");
  write_file(shift.dir / "1_a.pdf.RECOVER-7", "an older recovery");
  const auto stuck = batch.roll_back(Fs::real());
  ASSERT_EQ(stuck.size(), 1u);
  EXPECT_EQ(stuck[0].id, 7);
  EXPECT_EQ(stuck[0].reason, "could not restore " + (shift.dir / "1_a.pdf").string() +
                                 "; file kept at " + (shift.dir / "1_a.pdf.RECOVER-7-2").string());
  EXPECT_EQ(files_in(shift.dir),
            (std::map<std::string, std::string>{{"1_a.pdf", "another program's file"},
                                                {"1_a.pdf.RECOVER-7", "an older recovery"},
                                                {"1_a.pdf.RECOVER-7-2", "one"},
                                                {"2_a.pdf", "two"}}));
}

}  // namespace
}  // namespace norvane::kefra
