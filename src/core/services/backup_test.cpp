#include "core/services/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/db/sqlite_connection.h"
#include "core/services/backup_names.h"
#include "core/services/backup_test_fixture.h"
#include "core/services/db_encryption.h"
#include "tests/support/fault_injection.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using norvane::testing::at;
using norvane::testing::fail_each_call_in_turn;
using norvane::testing::FaultRun;
using norvane::testing::read_file;
using norvane::testing::write_file;

class BackupTest : public norvane::testing::BackupFixture {
 protected:
  BackupTest() = default;
  explicit BackupTest(std::string key) : BackupFixture(std::move(key)) {}

  // A backup file made by hand, created at the given UTC time.
  void place(const std::string& name, const char* created) {
    fs::create_directories(backups());
    write_file(backups() / name, "x");
    fs::last_write_time(backups() / name, fs::file_time_type::clock::from_sys(at(created)));
  }
  std::vector<std::string> names_on_disk() {
    std::vector<std::string> names;
    if (!fs::exists(backups())) return names;
    for (const auto& entry : fs::directory_iterator(backups()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> contacts_in(const fs::path& file) {
    db::SqliteOptions options;
    options.key = key_;
    options.read_only = true;
    db::SqliteConnection conn(file, options);
    std::vector<std::string> names;
    for (const auto& row : conn.query("SELECT name FROM contacts ORDER BY id"))
      names.push_back(row.text("name"));
    return names;
  }
  // Temporary copies a restore left beside the live database.
  std::vector<std::string> restoring_copies() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("norvane.db.restoring")) names.push_back(name);
    }
    return names;
  }
  // Whether a file of that name and content lies anywhere in the data folder but the backups.
  bool kept_somewhere(const std::string& name, const std::string& content) {
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.path().filename() == name && read_file(entry.path()) == content) return true;
    }
    return false;
  }
};

TEST_F(BackupTest, TwoBackupsInTheSameSecondGetNamesOneSecondApart) {
  const auto first = service->create();
  const auto second = service->create();
  const auto labelled = service->create("pre-renumber");
  EXPECT_EQ(first.filename, "norvane-20260301-100000.db");
  EXPECT_EQ(second.filename, "norvane-20260301-100001.db");
  EXPECT_EQ(labelled.filename, "norvane-pre-renumber-20260301-100000.db");
  EXPECT_EQ(first.created_at, at("2026-03-01 10:00:00"));
  EXPECT_FALSE(first.has_files);
  EXPECT_EQ(first.files_size, 0u);
  EXPECT_THROW(service->create("../x"), std::invalid_argument);
}

TEST_F(BackupTest, ATakenSecondMovesTheNameOnAndNoBackupGivesWay) {
  for (int i = 0; i < 60; ++i)
    place(backup_names::snapshot_name("", at("2026-03-01 10:00:00") + std::chrono::seconds(i)),
          "2020-01-01 00:00:00");
  const auto meta = service->create();
  EXPECT_EQ(meta.filename, "norvane-20260301-100100.db");
  EXPECT_GT(meta.size, 1u);  // the real snapshot, not a placeholder
  EXPECT_EQ(names_on_disk().size(), 61u);
  EXPECT_EQ(read_file(backups() / "norvane-20260301-100059.db"), "x");
}

TEST_F(BackupTest, SnapshotHoldsWhatIsStillInTheWriteAheadLog) {
  add_contact("Acme");
  auto open_lease = db->lease();  // keeps the log from being checkpointed on close
  open_lease->execute("INSERT INTO contacts (name) VALUES ('Beta')");
  const auto meta = service->create();
  EXPECT_EQ(contacts_in(backups() / meta.filename), (std::vector<std::string>{"Acme", "Beta"}));
}

TEST_F(BackupTest, PruneRotatesOnlyRoutineBackups) {
  for (int i = 0; i < 12; ++i) {
    char name[64], created[32];
    std::snprintf(name, sizeof name, "norvane-202601%02d-120000.db", i + 1);
    std::snprintf(created, sizeof created, "2026-01-%02d 12:00:00", i + 1);
    place(name, created);
  }
  write_file(backups() / "norvane-20260101-120000.files.zip", "zip");
  place("norvane-premigration-20251201-090000.db", "2025-12-01 09:00:00");  // oldest of all
  place("norvane-pre-renumber-20260105-090000.db", "2026-01-05 09:00:00");
  place("norvane-pre-delete-20260201-090000.db", "2026-02-01 09:00:00");  // newest of all

  EXPECT_TRUE(service->prune(0).empty());
  EXPECT_TRUE(service->prune(-3).empty());
  EXPECT_EQ(service->list().size(), 15u);

  const auto removed = service->prune(10);
  EXPECT_EQ(removed,
            (std::vector<std::string>{"norvane-20260102-120000.db", "norvane-20260101-120000.db"}));
  EXPECT_EQ(service->list().size(), 13u);
  EXPECT_FALSE(fs::exists(backups() / "norvane-20260101-120000.files.zip"));
  EXPECT_TRUE(fs::exists(backups() / "norvane-premigration-20251201-090000.db"));
}

TEST_F(BackupTest, ListIsNewestFirstByTimeNotByName) {
  place("norvane-20260110-120000.db", "2026-01-10 12:00:00");
  place("norvane-zz-20260101-120000.db", "2026-01-01 12:00:00");
  place("norvane-20260105-120000.db", "2026-01-05 12:00:00");
  write_file(backups() / "norvane-20260105-120000.files.zip", "12345");
  write_file(backups() / "notes.txt", "not a backup");
  const auto list = service->list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].filename, "norvane-20260110-120000.db");
  EXPECT_EQ(list[1].filename, "norvane-20260105-120000.db");
  EXPECT_EQ(list[1].size, 6u);
  EXPECT_EQ(list[1].files_size, 5u);
  EXPECT_TRUE(list[1].has_files);
  EXPECT_EQ(list[2].created_at, at("2026-01-01 12:00:00"));
  EXPECT_NEAR(*service->newest_age_seconds(at("2026-01-10 13:00:00")), 3600.0, 0.001);
}

TEST_F(BackupTest, ALabelledBackupAnHourBeforeStartDefersTheRoutineOne) {
  EXPECT_FALSE(service->newest_age_seconds().has_value());
  clock.set(at("2026-03-01 09:00:00"));
  service->create("premigration");
  clock.set(at("2026-03-01 10:00:00"));
  EXPECT_FALSE(service->backup_if_stale(24, 10, clock.now_utc()).has_value());

  clock.set(at("2026-03-02 09:30:00"));
  const auto made = service->backup_if_stale(24, 10, clock.now_utc());
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->filename, "norvane-20260302-093000.db");
}

TEST_F(BackupTest, ABackupDatedInTheFutureDoesNotPutTheRoutineOneOff) {
  place("norvane-20300101-120000.db", "2030-01-01 12:00:00");  // taken with the clock ahead
  EXPECT_FALSE(service->newest_age_seconds().has_value());
  const auto made = service->backup_if_stale(24, 10, clock.now_utc());
  ASSERT_TRUE(made.has_value());
  EXPECT_NEAR(*service->newest_age_seconds(), 0.0, 0.001);
  EXPECT_FALSE(service->backup_if_stale(24, 10, clock.now_utc()).has_value());
}

TEST_F(BackupTest, ResolveAcceptsOnlyValidNamesOfExistingFiles) {
  place("norvane-20260101-120000.db", "2026-01-01 12:00:00");
  place("norvane-20260101-120000.db.bak", "2026-01-01 12:00:00");
  write_file(backups() / "other-20260101-120000.db", "x");
  for (const char* refused :
       {"../norvane.db", "norvane-20260101-120000.db.bak", "other-20260101-120000.db",
        "norvane-20260202-120000.db", "", "/etc/passwd"}) {
    EXPECT_FALSE(service->resolve(refused).has_value()) << refused;
    EXPECT_FALSE(service->delete_backup(refused)) << refused;
  }
  EXPECT_EQ(service->resolve("norvane-20260101-120000.db"),
            backups() / "norvane-20260101-120000.db");
  EXPECT_TRUE(fs::exists(dir / "norvane.db"));
  EXPECT_TRUE(service->delete_backup("norvane-20260101-120000.db"));
  EXPECT_FALSE(service->resolve("norvane-20260101-120000.db").has_value());
}

TEST_F(BackupTest, ABackupsFolderThatCannotBeWrittenGivesAClearError) {
  write_file(backups(), "a file where the folder should be");
  try {
    service->create();
    FAIL() << "create succeeded";
  } catch (const BackupError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot create the backups folder"), std::string::npos)
        << e.what();
  }
}

TEST_F(BackupTest, RestorePutsTheSnapshotBackAndKeepsASafetyBackup) {
  add_contact("Before");
  const auto backup = service->create("manual");
  add_contact("After");
  clock.set(at("2026-03-01 11:00:00"));

  const auto result = service->restore(backup.filename);
  // The restored file keeps (until it is next written) the snapshot's time.
  EXPECT_EQ(fs::last_write_time(dir / "norvane.db"),
            fs::last_write_time(backups() / backup.filename));
  EXPECT_EQ(result.restored, backup.filename);
  EXPECT_EQ(result.safety_backup, "norvane-20260301-110000.db");
  EXPECT_FALSE(result.files.has_value());
  // The pool reopens on the restored file.
  EXPECT_EQ(contact_names(), (std::vector<std::string>{"Before"}));
  EXPECT_EQ(db->lease()->scalar("PRAGMA integrity_check").as_text(), "ok");
  EXPECT_EQ(contacts_in(backups() / "norvane-20260301-110000.db"),
            (std::vector<std::string>{"Before", "After"}));
  EXPECT_TRUE(restoring_copies().empty());
  for (const auto& name : names_on_disk()) {
    EXPECT_TRUE(name.ends_with(".db")) << name;  // reading a snapshot leaves no -wal or -shm
  }
}

// Copies half of the file, then fails, as a full disk would.
class HalfCopyFs : public PosixFs {
 public:
  std::error_code copy_file(const fs::path& from, const fs::path& to) override {
    const auto bytes = read_file(from);
    write_file(to, bytes.substr(0, bytes.size() / 2));
    return std::make_error_code(std::errc::no_space_on_device);
  }
};

TEST_F(BackupTest, ACopyCutShortByAFullDiskLeavesTheLiveDatabaseWhole) {
  add_contact("Before");
  const auto backup = service->create("manual");
  add_contact("After");
  HalfCopyFs half_copy;
  EXPECT_THROW(make_service(half_copy)->restore(backup.filename), BackupError);
  EXPECT_TRUE(restoring_copies().empty());
  EXPECT_EQ(contact_names(), (std::vector<std::string>{"Before", "After"}));
}

TEST_F(BackupTest, EveryFailurePointOfABackupLeavesAWholeBackupOrNone) {
  add_contact("Acme");
  write_file(pdfs() / "2026" / "0001_invoice.pdf", "pdf one");
  const int calls = fail_each_call_in_turn(
      [&](Fs& fs) { make_service(fs)->create("", /*include_files=*/true); },
      [&](const FaultRun& run) {
        const auto names = names_on_disk();
        if (run.threw) {
          EXPECT_TRUE(names.empty()) << names.front();
          return;
        }
        // Reported as made: the snapshot and its archive are both there and readable.
        ASSERT_EQ(names.size(), 2u);
        const auto listed = service->list();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(listed[0].has_files);
        EXPECT_EQ(contacts_in(backups() / listed[0].filename), (std::vector<std::string>{"Acme"}));
        fs::remove_all(backups());
      });
  EXPECT_GT(calls, 0);
  EXPECT_EQ(names_on_disk().size(), 2u);
}

TEST_F(BackupTest, EveryFailurePointOfARestoreLeavesTheOldStateOrTheNewOneWhole) {
  write_file(pdfs() / "0001_invoice.pdf", "pdf one");
  add_contact("Before");
  const auto backup = service->create("manual", /*include_files=*/true);
  add_contact("After");
  write_file(pdfs() / "0002_later.pdf", "pdf two");
  const auto old_state = service->create("old", /*include_files=*/true);

  // Opened outside the pool, so that it keeps a committed write in the log while the file is
  // swapped: the log must not be replayed into the restored file.
  std::optional<db::SqliteConnection> outside;
  const int calls = fail_each_call_in_turn(
      [&](Fs& fs) {
        clock.set(clock.now_utc() + std::chrono::hours(1));  // a safety backup name of its own
        service->restore(old_state.filename);
        outside.emplace(dir / "norvane.db", db::SqliteOptions{});
        outside->execute("INSERT INTO contacts (name) VALUES ('Logged')");
        make_service(fs)->restore(backup.filename);
      },
      [&](const FaultRun& run) {
        {
          auto live = db_encryption::connect(dir / "norvane.db", key_, /*read_only=*/true);
          EXPECT_EQ(live->scalar("PRAGMA integrity_check").as_text(), "ok");
          EXPECT_EQ(live->scalar("SELECT group_concat(name) FROM contacts").as_text(),
                    run.threw ? "Before,After,Logged" : "Before");
        }
        outside.reset();
        EXPECT_TRUE(restoring_copies().empty());
        EXPECT_TRUE(kept_somewhere("0001_invoice.pdf", "pdf one"));
        EXPECT_TRUE(kept_somewhere("0002_later.pdf", "pdf two"));
      });
  EXPECT_GT(calls, 0);
  outside.reset();
  EXPECT_EQ(contact_names(), (std::vector<std::string>{"Before"}));
  EXPECT_EQ(read_file(pdfs() / "0001_invoice.pdf"), "pdf one");
  EXPECT_FALSE(fs::exists(pdfs() / "0002_later.pdf"));
}

TEST_F(BackupTest, AFileWithoutTheCoreTablesIsRefusedBeforeAnySafetyBackup) {
  fs::create_directories(backups());
  {
    db::SqliteConnection foreign(backups() / "norvane-20260101-120000.db", {});
    foreign.exec("CREATE TABLE contacts (id INTEGER PRIMARY KEY)");
  }
  write_file(backups() / "norvane-20260102-120000.db", "not a database at all");
  add_contact("Live");
  for (const char* name : {"norvane-20260101-120000.db", "norvane-20260102-120000.db"}) {
    try {
      service->restore(name);
      FAIL() << "restored " << name;
    } catch (const BackupValidationError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(name) + " is not a valid NORVANE backup (core tables missing)");
    }
  }
  EXPECT_EQ(service->list().size(), 2u);  // no safety backup
  EXPECT_EQ(contact_names(), (std::vector<std::string>{"Live"}));
  EXPECT_THROW(service->restore("norvane-20300101-120000.db"), BackupNotFound);
}

TEST_F(BackupTest, RestoreOfAFilesBackupPutsTheFoldersBack) {
  write_file(pdfs() / "2026" / "0001_invoice.pdf", "pdf one");
  const auto backup = service->create("", /*include_files=*/true);
  EXPECT_TRUE(backup.has_files);
  write_file(pdfs() / "2026" / "0002_later.pdf", "pdf two");
  clock.set(at("2026-03-01 12:00:00"));

  const auto result = service->restore(backup.filename);
  const auto safety = result.safety_backup;
  EXPECT_TRUE(fs::exists(service->files_archive_for(backups() / safety)));
  ASSERT_TRUE(result.files.has_value());
  ASSERT_EQ(result.files->restored.size(), 1u);
  EXPECT_EQ(result.files->restored[0].key, "kefra.pdfs");
  EXPECT_EQ(read_file(pdfs() / "2026" / "0001_invoice.pdf"), "pdf one");
  EXPECT_FALSE(fs::exists(pdfs() / "2026" / "0002_later.pdf"));
  EXPECT_TRUE(fs::exists(dir / "pdfs.pre-restore-20260301-120000" / "2026" / "0002_later.pdf"));

  // Snapshots, archives, the restored live file and the folder that holds them are the user's
  // alone, whatever the umask.
  const auto mode_of = [](const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode_of(backups()), 0700u);
  EXPECT_EQ(mode_of(dir / "norvane.db"), 0600u);
  for (const auto& entry : fs::directory_iterator(backups())) {
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path().filename();
  }
}

TEST_F(BackupTest, ABackupWithFilesButNoFilesWritesNoArchive) {
  fs::create_directories(pdfs());
  const auto backup = service->create("", /*include_files=*/true);
  EXPECT_FALSE(backup.has_files);
  EXPECT_FALSE(fs::exists(backups() / "norvane-20260301-100000.files.zip.part"));
}

class EncryptedBackupTest : public BackupTest {
 protected:
  EncryptedBackupTest() : BackupTest(std::string(64, 'a')) {}
};

TEST_F(EncryptedBackupTest, ASnapshotOfAnEncryptedDatabaseNeedsTheKey) {
  add_contact("Secret Client");
  ASSERT_TRUE(db_encryption::is_encrypted(dir / "norvane.db"));
  const auto meta = service->create();
  const fs::path snapshot = backups() / meta.filename;
  EXPECT_TRUE(db_encryption::is_encrypted(snapshot));
  EXPECT_EQ(read_file(snapshot).find("Secret Client"), std::string::npos);
  EXPECT_THROW(db::SqliteConnection(snapshot, db::SqliteOptions{.read_only = true}), db::Error);
  EXPECT_EQ(contacts_in(snapshot), (std::vector<std::string>{"Secret Client"}));
  EXPECT_TRUE(service->is_norvane_db(snapshot));

  add_contact("Later");
  service->restore(meta.filename);
  EXPECT_EQ(contact_names(), (std::vector<std::string>{"Secret Client"}));
}

}  // namespace
}  // namespace norvane
