#include "core/services/backup_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "core/db/sqlite_connection.h"
#include "tests/support/file_locks.h"
#include "tests/support/temp_dir.h"

namespace norvane::backup_archive {
namespace {

namespace fs = std::filesystem;
using norvane::testing::read_file;
using norvane::testing::TempDir;
using norvane::testing::write_file;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// An archive written by hand, as a foreign or tampered one would be.
void write_zip(const fs::path& path,
               const std::vector<std::tuple<std::string, std::string, unsigned>>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, bytes, mode] : members) {
    auto* copy = static_cast<char*>(malloc(bytes.size() + 1));
    memcpy(copy, bytes.data(), bytes.size());
    zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
    const auto index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << name;
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     (0100000u | mode) << 16);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

class BackupArchiveTest : public ::testing::Test {
 protected:
  BackupArchiveTest() {
    registry.register_folder("kefra.pdfs", "kefra", "Invoice PDFs",
                             [this]() -> std::optional<fs::path> { return dir / "pdfs"; });
    registry.register_folder("certificates", "core", "Digital certificates",
                             [this]() -> std::optional<fs::path> { return dir / "certs"; });
    registry.register_folder("gone", "core", "Unresolvable",
                             []() -> std::optional<fs::path> { return std::nullopt; });
  }
  TempDir dir;
  ModuleFileRegistry registry;
  TimePoint now = *parse_timestamp("2026-03-01 10:00:00");
};

TEST_F(BackupArchiveTest, SafeTargetRefusesEverythingThatLeavesTheFolder) {
  const fs::path folder = dir / "pdfs";
  fs::create_directories(folder);
  EXPECT_EQ(safe_target(folder, "2026/a.pdf"), fs::weakly_canonical(folder) / "2026" / "a.pdf");
  EXPECT_EQ(safe_target(folder, "2026\\b.pdf"), fs::weakly_canonical(folder) / "2026" / "b.pdf");
  fs::create_directories(dir / "pdfs2");
  for (const char* refused : {"", "/etc/passwd", "../x", "a/../../x", "a\\..\\..\\x", "C:/x", "c:x",
                              "..", ".", "a/..", "../pdfs2/x"}) {
    EXPECT_FALSE(safe_target(folder, refused).has_value()) << refused;
  }
}

TEST_F(BackupArchiveTest, WrittenArchiveRoundTripsWithPermissions) {
  write_file(dir / "pdfs" / "2026" / "0001_invoice.pdf", "invoice");
  write_file(dir / "certs" / "cert.p12", "secret");
  fs::permissions(dir / "certs" / "cert.p12", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir / "pdfs" / "2026" / "0001_invoice.pdf",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
  const fs::path archive = dir / "norvane-20260301-100000.files.zip";
  ASSERT_TRUE(write(registry.existing(), archive));
  EXPECT_FALSE(fs::exists(archive.string() + ".part"));

  // The live folders loosened since; the restore brings back what the archive recorded.
  fs::permissions(dir / "certs", fs::perms::all);
  write_file(dir / "certs" / "other.key", "x");
  const auto result = restore(archive, registry, now);

  ASSERT_EQ(result.restored.size(), 2u);
  EXPECT_EQ(result.restored[0].key, "certificates");
  EXPECT_EQ(result.restored[0].files, 1u);
  EXPECT_EQ(result.restored[0].previous_kept_at, dir / "certs.pre-restore-20260301-100000");
  EXPECT_EQ(result.restored[1].key, "kefra.pdfs");
  EXPECT_TRUE(result.skipped.empty());
  EXPECT_EQ(read_file(dir / "certs" / "cert.p12"), "secret");
  EXPECT_EQ(mode_of(dir / "certs" / "cert.p12"), 0600u);
  EXPECT_EQ(mode_of(dir / "certs"), 0700u);
  EXPECT_EQ(read_file(dir / "pdfs" / "2026" / "0001_invoice.pdf"), "invoice");
  EXPECT_EQ(mode_of(dir / "pdfs" / "2026" / "0001_invoice.pdf") & 0044u, 0044u);
  EXPECT_NE(mode_of(dir / "pdfs") & 0055u, 0u);  // a shared tree is left alone
  EXPECT_TRUE(fs::exists(dir / "certs.pre-restore-20260301-100000" / "other.key"));
}

TEST_F(BackupArchiveTest, UnsafeMembersAndUnknownKeysAreSkippedWhileTheOthersRestore) {
  const fs::path archive = dir / "foreign.zip";
  write_zip(archive, {{"kefra.pdfs/a.pdf", "a", 0644},
                      {"kefra.pdfs/../../escaped-member", "evil", 0644},
                      {"kefra.pdfs/sub/b.pdf", "b", 0644},
                      {"unknown/c.pdf", "c", 0644},
                      {"gone/d.pdf", "d", 0644},
                      {"toplevel.txt", "ignored", 0644}});
  const auto result = restore(archive, registry, now);
  EXPECT_EQ(result.skipped,
            (std::vector<std::string>{"gone", "kefra.pdfs/../../escaped-member", "unknown"}));
  ASSERT_EQ(result.restored.size(), 1u);
  EXPECT_EQ(result.restored[0].files, 2u);
  EXPECT_FALSE(result.restored[0].previous_kept_at.has_value());
  EXPECT_EQ(read_file(dir / "pdfs" / "sub" / "b.pdf"), "b");
  EXPECT_FALSE(fs::exists(dir / "escaped-member"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped-member"));
  EXPECT_FALSE(fs::exists(dir / "pdfs" / "toplevel.txt"));
}

TEST_F(BackupArchiveTest, ATakenAsideNameGetsANumber) {
  write_file(dir / "pdfs" / "old.pdf", "old");
  fs::create_directories(dir / "pdfs.pre-restore-20260301-100000");
  write_file(dir / "pdfs.pre-restore-20260301-100000" / "older.pdf", "older");
  const fs::path archive = dir / "a.zip";
  write_zip(archive, {{"kefra.pdfs/new.pdf", "new", 0644}});
  const auto result = restore(archive, registry, now);
  ASSERT_EQ(result.restored.size(), 1u);
  EXPECT_EQ(result.restored[0].previous_kept_at, dir / "pdfs.pre-restore-20260301-100000-1");
  EXPECT_EQ(read_file(dir / "pdfs.pre-restore-20260301-100000-1" / "old.pdf"), "old");
  EXPECT_EQ(read_file(dir / "pdfs.pre-restore-20260301-100000" / "older.pdf"), "older");
}

TEST_F(BackupArchiveTest, AFolderHoldingTheLiveDatabaseLeavesItUnopened) {
  const fs::path live = dir / "pdfs" / "norvane.db";
  fs::create_directories(live.parent_path());
  write_file(dir / "pdfs" / "a.pdf", "%PDF-1.4 a");
  db::SqliteConnection conn(live, {});
  conn.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
  ASSERT_TRUE(norvane::testing::holds_lock(::getpid(), live));
  ASSERT_TRUE(write(registry.existing(), dir / "files.zip"));
  EXPECT_TRUE(norvane::testing::holds_lock(::getpid(), live)) << "an open() of ours dropped it";
  int error = 0;
  zip_t* archive = zip_open((dir / "files.zip").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  std::vector<std::string> members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
    members.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
  zip_discard(archive);
  EXPECT_EQ(members, std::vector<std::string>{"kefra.pdfs/a.pdf"});
}

TEST_F(BackupArchiveTest, NoFilesMeansNoArchive) {
  fs::create_directories(dir / "pdfs");
  EXPECT_FALSE(write(registry.existing(), dir / "x.files.zip"));
  EXPECT_FALSE(fs::exists(dir / "x.files.zip"));
}

}  // namespace
}  // namespace norvane::backup_archive
