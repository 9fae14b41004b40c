// The database follows the file at its path: removed, moved away or
// replaced while open, at rest or busy, several times a second.

#include "tools/db/database_file_test.h"

namespace db {
namespace {

using models::SyncHistory;

// Whatever happens to the file, a write that answered ok is found after a
// restart, and the database goes on at its path.
TEST_F(DatabaseFileTest, AnAcknowledgedWriteOutlivesItsFileBeingRemovedOrReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> fault;
    bool during_commit;  // the fault strikes inside the transaction, before its commit
    const char* line;    // what the log line says happened
  };
  const auto remove_folder = [](const fs::path& dir) { fs::remove_all(dir); };
  const std::vector<Case> cases = {
      {"the folder removed", remove_folder, false, "was removed while open"},
      {"the folder removed and made again, empty", [&](const fs::path& dir) {
         fs::remove_all(dir);
         fs::create_directories(dir);
       }, false, "was removed while open"},
      {"the file replaced by another database", [](const fs::path& dir) {
         // Another valid database renamed over it, as a restore does.
         sqlite3* other = nullptr;
         ASSERT_EQ(sqlite3_open((dir / "other.db").c_str(), &other), SQLITE_OK);
         sqlite3_close(other);
         fs::rename(dir / "other.db", dir / "data.db");
       }, false, "was replaced while open"},
      {"the folder removed while a backup is being written", remove_folder, true, "was removed while open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ASSERT_TRUE(Backup("before").ok());
    std::vector<std::string> kept;
    if (c.during_commit) {
      util::Status s = Backup("during", [&] { c.fault(dir_); });
      EXPECT_FALSE(s.ok()) << "a backup committed into a removed file was acknowledged";
      EXPECT_NE(s.message().find("was not kept"), std::string::npos) << s.message();
    } else {
      c.fault(dir_);
    }
    // Reads and writes go on: in a new file at the path.
    for (const char* user : {"after-1", "after-2"}) {
      util::Status s = Backup(user);
      if (s.ok()) kept.push_back(user);
    }
    SyncHistory status_row;
    status_row.UserId = "after-exec";
    if (Create(*db_, &status_row).ok()) kept.push_back("after-exec");
    EXPECT_EQ(kept.size(), 3u) << "writes after the fault should go on in the new file";
    EXPECT_EQ(log.Count(c.line), 1);
    EXPECT_NE(log.Count(File()), 0) << "the log line names the file";
    EXPECT_EQ(UsersAfterRestart(), kept);
    // The next case starts from an empty, migrated file.
    ASSERT_TRUE(db_->Exec(Sql{"DELETE FROM sync_histories", {}}).ok());
  }
}

// A file put in the open file's place while its log holds newer commits (an
// older copy restored, another database) is used as it was put there, never
// through the old file's log; a file moved away keeps what was written to
// it. Writes after the swap are in the file at the path after a restart.
TEST_F(DatabaseFileTest, AFilePutInPlaceIsUsedAsItWasPutThere) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> swap;  // copy.db holds the first two backups
    std::vector<std::string> users;                 // in the file at the path after a restart
    std::string line;                               // what the log line says happened
    std::function<void(const fs::path& dir)> check;  // what else the files hold
  };
  const std::vector<std::string> after = {"after-1", "after-2", "after-3"};
  const std::vector<std::string> before = {"old-1", "old-2", "newer-1", "newer-2", "newer-3"};
  const std::vector<Case> cases = {
      {"an older copy restored", [](const fs::path& dir) { fs::rename(dir / "copy.db", dir / "data.db"); },
       {"old-1", "old-2", "after-1", "after-2", "after-3"}, "was replaced while open", nullptr},
      {"another database put in place",
       [](const fs::path& dir) {
         ColumnOf(dir / "other.db",
                  "CREATE TABLE t(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                  "INSERT INTO t SELECT i FROM n");
         fs::rename(dir / "other.db", dir / "data.db");
       },
       after, "was replaced while open",
       [&](const fs::path&) { EXPECT_EQ(Strings("SELECT count(*) FROM t", 0), std::vector<std::string>{"500"}); }},
      {"the file moved away", [](const fs::path& dir) { fs::rename(dir / "data.db", dir / "data.db.away"); }, after,
       "data.db was moved to " + (dir_ / "data.db.away").string() + " while open: it keeps what was written to it",
       [&](const fs::path& dir) {
         EXPECT_EQ(ColumnOf(dir / "data.db.away", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
         EXPECT_EQ(ColumnOf(dir / "data.db.away", "SELECT user_id FROM sync_histories ORDER BY id"), before);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* user : {"old-1", "old-2"}) ASSERT_TRUE(Backup(user).ok());
    CopyTo(dir_ / "copy.db");
    for (const char* user : {"newer-1", "newer-2", "newer-3"}) ASSERT_TRUE(Backup(user).ok());
    ASSERT_GT(LogBytes(), 0) << "the newer backups are in the log";
    LogCapture log;
    c.swap(dir_);
    for (const std::string& user : after) EXPECT_TRUE(Backup(user).ok()) << user;
    EXPECT_EQ(log.Count(c.line), 1);
    EXPECT_EQ(UsersAfterRestart(), c.users);
    EXPECT_EQ(Strings("PRAGMA integrity_check", 0), std::vector<std::string>{"ok"});
    if (c.check) c.check(dir_);
    // The next case starts from a new file.
    db_.reset();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = Open();
    ASSERT_TRUE(db_);
  }
}

// A file put in place while nothing is written, then an orderly stop: the
// next start reads the file as it was put there.
TEST_F(DatabaseFileTest, AFilePutInPlaceBeforeAnOrderlyStopIsUsedAsItWasPutThere) {
  for (const char* user : {"old-1", "old-2"}) ASSERT_TRUE(Backup(user).ok());
  CopyTo(dir_ / "copy.db");
  for (const char* user : {"newer-1", "newer-2", "newer-3"}) ASSERT_TRUE(Backup(user).ok());
  ASSERT_GT(LogBytes(), 0) << "the newer backups are in the log";
  fs::rename(dir_ / "copy.db", dir_ / "data.db");
  EXPECT_EQ(UsersAfterRestart(), (std::vector<std::string>{"old-1", "old-2"}));
  EXPECT_EQ(Strings("PRAGMA integrity_check", 0), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace db
