/*
 * Drives the multipart receiver with small hand-made bodies and checks both what it returns and
 * what is left in the upload folder. The fixture sets limits of a few bytes or files, and feed()
 * plays the server's role by cutting each part into pieces and stopping at the first false.
 * Counting folder entries shows whether temporary files live exactly as long as their owners. The
 * folder sweep is tested apart, on files written by hand.
 */
#include "web/upload.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace norvane::web {
namespace {
namespace fs = std::filesystem;
using norvane::testing::read_file;
using norvane::testing::TempDir;
using norvane::testing::write_file;

// Counts files and directories alike, without going into subfolders.
size_t entries(const fs::path& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class MultipartReceiverTest : public ::testing::Test {
 protected:
  MultipartReceiverTest() {
    options.folder = dir / "uploads";
    // The receiver doesn't create its folder, so the fixture has to.
    fs::create_directories(options.folder);
    options.limits.max_file_bytes = 1000;
    options.limits.max_total_bytes = 2500;
    options.limits.max_files = 3;
    options.limits.max_field_bytes = 10;
  }
  // Feeds parts to a receiver in pieces of `piece` bytes; false when it stopped the body.
  bool feed(MultipartReceiver& receiver,
            const std::vector<std::tuple<std::string, std::string, std::string>>& parts,
            size_t piece = 7) {
    for (const auto& [field, filename, content] : parts) {
      if (!receiver.begin_part(field, filename, "application/pdf")) return false;
      // With pieces of 7 bytes, 999 bytes arrive as 142 full pieces and one of 5. An empty content
      // leads to no write() at all. These bodies are far below the write block, so their bytes
      // reach the disk only when the file is closed.
      for (size_t at = 0; at < content.size(); at += piece) {
        const std::string chunk = content.substr(at, piece);
        if (!receiver.write(chunk.data(), chunk.size())) return false;
      }
    }
    return receiver.finish();
  }

  TempDir dir;
  UploadOptions options;
};

TEST_F(MultipartReceiverTest, FilesLandInTemporaryFilesRemovedUnlessReleased) {
  // One byte below the limit of 1000 for a file.
  const std::string big(999, 'a');
  std::vector<UploadedFile> files;
  {
    // The receiver is gone before the files are checked, which shows that take_files() hands over
    // ownership.
    MultipartReceiver receiver(options, true);
    ASSERT_TRUE(
        feed(receiver,
             {{"files", "../../a.pdf", big}, {"note", "", "hello"}, {"files", "b.pdf", "bbb"}}));
    files = receiver.take_files();
    const auto fields = receiver.take_fields();
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields.begin()->second, "hello");
  }
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "../../a.pdf");
  EXPECT_EQ(files[0].field(), "files");
  EXPECT_EQ(files[0].content_type(), "application/pdf");
  EXPECT_EQ(files[0].path().parent_path(), options.folder) << "the client's name is no path";
  EXPECT_EQ(files[0].size(), 999u);
  EXPECT_EQ(read_file(files[0].path()), big);
  EXPECT_EQ(read_file(files[1].path()), "bbb");
  // Two entries for three parts, because the text field never touches the disk.
  EXPECT_EQ(entries(options.folder), 2u);

  const fs::path temp = files[0].path();
  const fs::path kept = dir / "kept.pdf";
  // The file is moved first and released afterwards, as a handler would do it. release() still
  // returns the old path and leaves path() empty, so clearing the vector deletes only b.pdf.
  fs::rename(temp, kept);
  EXPECT_EQ(files[0].release(), temp);
  EXPECT_TRUE(files[0].path().empty());
  files.clear();
  EXPECT_EQ(entries(options.folder), 0u) << "the unreleased file went with its owner";
  EXPECT_EQ(read_file(kept), big);
}

TEST_F(MultipartReceiverTest, LimitsStopTheBodyAndLeaveNothing) {
  struct Case {
    std::string name;
    std::vector<std::tuple<std::string, std::string, std::string>> parts;
    Error::Kind kind;
    std::string message;
  };
  const std::string kb(1000, 'k');
  // In the first case a.pdf has exactly 1000 bytes and passes, while the 143rd piece of huge.pdf
  // brings it to 1001. In the second, each file is within its own limit, but the 72nd piece of
  // c.pdf makes 2000 + 504 = 2504, over 2500. The fourth file is refused as its part begins, and
  // the text field reaches 7 + 4 = 11 bytes against 10. The messages say 1 MB because small limits
  // are rounded up.
  const std::vector<Case> cases = {
      {"one file too large",
       {{"files", "a.pdf", kb}, {"files", "huge.pdf", kb + "x"}},
       Error::Kind::too_large,
       "The file \"huge.pdf\" is larger than the 1 MB allowed for one file."},
      {"too much in all",
       {{"files", "a.pdf", kb}, {"files", "b.pdf", kb}, {"files", "c.pdf", kb}},
       Error::Kind::too_large,
       "The upload is larger than 1 MB in all. Send the files in smaller groups."},
      {"too many files",
       {{"files", "a", "1"}, {"files", "b", "2"}, {"files", "c", "3"}, {"files", "d", "4"}},
       Error::Kind::too_large,
       "The upload has more than 3 files. Send them in smaller groups."},
      {"a long text field",
       {{"note", "", std::string(11, 'n')}},
       Error::Kind::too_large,
       "A form field is larger than 1 MB."},
  };
  for (const auto& c : cases) {
    MultipartReceiver receiver(options, true);
    EXPECT_FALSE(feed(receiver, c.parts)) << c.name;
    ASSERT_TRUE(receiver.refusal()) << c.name;
    EXPECT_EQ(receiver.refusal()->kind(), c.kind) << c.name;
    EXPECT_EQ(receiver.refusal()->what(), c.message) << c.name;
    EXPECT_TRUE(receiver.take_files().empty()) << c.name;
    // The receiver still exists here, so the files were removed by the refusal itself and not by
    // the destructor.
    EXPECT_EQ(entries(options.folder), 0u) << c.name;
  }
}

TEST_F(MultipartReceiverTest, FilesWhereNoneAreTakenOrNowhereToPutThem) {
  MultipartReceiver refusing(options, false);
  // The text field is accepted first; only the part with a file name is refused.
  EXPECT_FALSE(feed(refusing, {{"note", "", "ok"}, {"files", "a.pdf", "x"}}));
  EXPECT_EQ(refusing.refusal()->kind(), Error::Kind::invalid);

  MultipartReceiver fields_only(options, false);
  EXPECT_TRUE(feed(fields_only, {{"note", "", "ok"}}));

  // Default options have an empty folder, which is refused before any file is created.
  UploadOptions nowhere;
  MultipartReceiver no_folder(nowhere, true);
  EXPECT_FALSE(feed(no_folder, {{"files", "a.pdf", "x"}}));
  EXPECT_EQ(no_folder.refusal()->kind(), Error::Kind::unavailable);

  // A folder that is named but doesn't exist makes the creation of the temporary file fail, a
  // different kind of error from having no folder set. The receivers above refer to the same
  // options, but they are finished by now.
  options.folder = dir / "missing";
  MultipartReceiver unwritable(options, true);
  EXPECT_FALSE(feed(unwritable, {{"files", "a.pdf", "x"}}));
  EXPECT_EQ(unwritable.refusal()->kind(), Error::Kind::failed);
}

TEST_F(MultipartReceiverTest, AnAbandonedReceiverRemovesItsFiles) {
  {
    MultipartReceiver receiver(options, true);
    ASSERT_TRUE(receiver.begin_part("files", "a.pdf", "application/pdf"));
    ASSERT_TRUE(receiver.write("abc", 3));
    ASSERT_TRUE(receiver.begin_part("files", "b.pdf", "application/pdf"));
    ASSERT_TRUE(receiver.write("def", 3));
    // Both files exist from the moment their part began, although the bytes of b.pdf are still in
    // the buffer.
    EXPECT_EQ(entries(options.folder), 2u);
  }  // the client went away: no finish(), nothing taken
  EXPECT_EQ(entries(options.folder), 0u);
}

TEST(UploadFolderSweep, RemovesOnlyLeftoverUploadFiles) {
  TempDir dir;
  write_file(dir / "uploads/upload-Ab12Cd", "left by a crash");
  write_file(dir / "uploads/upload-Zz99Yy", "and another");
  write_file(dir / "uploads/notes.txt", "not ours");
  // A directory with the upload prefix must survive, since only regular files are swept.
  fs::create_directories(dir / "uploads/upload-folder");
  EXPECT_EQ(sweep_upload_folder(dir / "uploads"), 2u);
  EXPECT_TRUE(fs::exists(dir / "uploads/notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "uploads/upload-folder"));
  EXPECT_EQ(entries(dir / "uploads"), 2u);

  EXPECT_EQ(sweep_upload_folder(dir / "fresh"), 0u);
  EXPECT_TRUE(fs::is_directory(dir / "fresh")) << "a missing folder is created";
}

}  // namespace
}  // namespace norvane::web
