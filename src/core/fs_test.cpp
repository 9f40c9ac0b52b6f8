#include "core/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using norvane::testing::read_file;
using norvane::testing::write_file;

// The fallback for file systems without renameat2, with the removal of one chosen name failing.
struct FallbackCase {
  const char* name;
  int link_error;      // 0: the link is made
  bool from_stays;     // unlinking the old name fails
  bool to_stays;       // unlinking the new name fails
  int expected_error;  // 0: renamed
  bool at_from;
  bool at_to;
};

TEST(NoReplaceRename, TheFallbackLeavesTheFileUnderOneNameWhateverFails) {
  const FallbackCase cases[] = {
      {"link and unlink work", 0, false, false, 0, false, true},
      {"the target is taken", EEXIST, false, false, EEXIST, true, true},
      {"the old name cannot go: the link is taken back", 0, true, false, EACCES, true, false},
      // Nothing can be removed: both names are the truth, and the call still fails.
      {"neither name can go", 0, true, true, EACCES, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    norvane::testing::TempDir dir;
    const fs::path from = dir / "a.pdf";
    const fs::path to = dir / "b.pdf";
    write_file(from, "invoice");
    if (c.link_error == EEXIST) write_file(to, "someone else's");
    NoReplaceRenameCalls calls = NoReplaceRenameCalls::system();
    calls.renameat2_noreplace = [](const char*, const char*) { return EINVAL; };
    calls.unlink = [&](const char* path) {
      if ((c.from_stays && from == path) || (c.to_stays && to == path)) return EACCES;
      return NoReplaceRenameCalls::system().unlink(path);
    };

    const std::error_code ec = rename_noreplace_with(calls, from, to);
    EXPECT_EQ(ec.value(), c.expected_error) << ec.message();
    EXPECT_EQ(fs::exists(from), c.at_from);
    EXPECT_EQ(fs::exists(to), c.at_to);
    if (c.at_to) {
      EXPECT_EQ(read_file(to), c.link_error ? "someone else's" : "invoice");
    }
  }
}

TEST(NoReplaceRename, NeverReplacesAFileOnTheRealFileSystem) {
  norvane::testing::TempDir dir;
  write_file(dir / "a.pdf", "new");
  write_file(dir / "b.pdf", "old");
  EXPECT_EQ(Fs::real().rename_noreplace(dir / "a.pdf", dir / "b.pdf"), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "b.pdf"), "old");
  EXPECT_FALSE(Fs::real().rename_noreplace(dir / "a.pdf", dir / "c.pdf"));
  EXPECT_FALSE(fs::exists(dir / "a.pdf"));
  EXPECT_EQ(read_file(dir / "c.pdf"), "new");
}

}  // namespace
}  // namespace norvane
