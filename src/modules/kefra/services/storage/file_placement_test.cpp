#include "modules/kefra/services/storage/file_placement.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {

namespace fs = std::filesystem;
using norvane::testing::read_file;
using norvane::testing::write_file;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(FilePlacement, TakenNamesGetTheNextFreeNumber) {
  norvane::testing::TempDir dir;
  write_file(dir / "in/upload.tmp", "new");
  write_file(dir / "out/12_acme.pdf", "a");
  write_file(dir / "out/12_acme (2).pdf", "b");
  const Placement placed = place_file(Fs::real(), dir / "in/upload.tmp", dir / "out/12_acme.pdf");
  ASSERT_FALSE(placed.error) << placed.error.message();
  EXPECT_EQ(placed.path, dir / "out/12_acme (3).pdf");
  EXPECT_EQ(read_file(placed.path), "new");
  EXPECT_EQ(read_file(dir / "out/12_acme.pdf"), "a");
  EXPECT_EQ(read_file(dir / "out/12_acme (2).pdf"), "b");
  EXPECT_FALSE(fs::exists(dir / "in/upload.tmp"));

  EXPECT_EQ(numbered_alternative(dir / "a (2).pdf", 2), dir / "a (2) (2).pdf");
  write_file(dir / "in/first.tmp", "first");
  EXPECT_EQ(place_file(Fs::real(), dir / "in/first.tmp", dir / "new/2026/Q1/x.pdf").path,
            dir / "new/2026/Q1/x.pdf");
}

TEST(FilePlacement, WritersChoosingTheSameNameAtOnceAllSurvive) {
  norvane::testing::TempDir dir;
  constexpr int kWriters = 8;
  for (int i = 0; i < kWriters; ++i)
    write_file(dir / ("in/" + std::to_string(i)), "file " + std::to_string(i));
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      EXPECT_FALSE(
          place_file(Fs::real(), dir / ("in/" + std::to_string(i)), dir / "out/same.pdf").error);
    });
  }
  for (auto& writer : writers)
    writer.join();
  std::set<std::string> contents;
  for (const auto& name : names_in(dir / "out"))
    contents.insert(read_file(dir / "out" / name));
  EXPECT_EQ(contents.size(), static_cast<size_t>(kWriters)) << "a file was overwritten";
}

// The source sits on "another file system": renames out of its folder fail as they would across
// devices, so placing must copy. Every call of the seam is made to fail in turn.
class OtherDeviceFs : public FailingFs {
 public:
  OtherDeviceFs(fs::path source_folder, int fail_on_call)
      : FailingFs(fail_on_call, std::errc::io_error), source_folder_(std::move(source_folder)) {}
  std::error_code rename_noreplace(const fs::path& from, const fs::path& to) override {
    if (from.parent_path() == source_folder_) {
      if (should_fail()) return std::make_error_code(error());
      return std::make_error_code(std::errc::cross_device_link);
    }
    return FailingFs::rename_noreplace(from, to);
  }

 private:
  fs::path source_folder_;
};

TEST(FilePlacement, ACopyAcrossDevicesIsWhollyPlacedOrNotAtAll) {
  bool finished = false;
  for (int fail_on = 1; !finished && fail_on < 100; ++fail_on) {
    norvane::testing::TempDir dir;
    write_file(dir / "in/upload.tmp", "invoice bytes");
    write_file(dir / "out/inv.pdf", "older invoice");
    OtherDeviceFs seam(dir / "in", fail_on);
    const Placement placed = place_file(seam, dir / "in/upload.tmp", dir / "out/inv.pdf");
    const auto out = names_in(dir / "out");
    EXPECT_EQ(read_file(dir / "out/inv.pdf"), "older invoice") << "call " << fail_on;
    if (placed.error) {
      EXPECT_EQ(read_file(dir / "in/upload.tmp"), "invoice bytes") << "call " << fail_on;
      EXPECT_EQ(out, std::set<std::string>{"inv.pdf"}) << "call " << fail_on;
      continue;
    }
    EXPECT_EQ(placed.path, dir / "out/inv (2).pdf");
    EXPECT_EQ(read_file(placed.path), "invoice bytes");
    EXPECT_EQ(out, (std::set<std::string>{"inv.pdf", "inv (2).pdf"})) << "call " << fail_on;
    EXPECT_FALSE(fs::exists(dir / "in/upload.tmp")) << "a placed file is moved, not copied";
    finished = seam.calls() < fail_on;
    EXPECT_TRUE(finished) << "call " << fail_on << " failed, yet the placement succeeded";
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace norvane::kefra
