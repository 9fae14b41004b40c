// The database follows the file at its path: removed, moved away or
// replaced while open, at rest or busy, several times a second.

#include <sys/inotify.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include "tools/db/database_file_test.h"
#include "tools/db/held_file.h"
#include "tools/db/set_aside_log.h"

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
  const auto remove_folder = [](const fs::path& dir) { RemoveFolder(dir); };
  const std::vector<Case> cases = {
      {"the folder removed", remove_folder, false, "was removed while open"},
      {"the folder removed and made again, empty", [&](const fs::path& dir) {
         RemoveFolder(dir);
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

// A file that leaves while the database rests is noticed without a
// request: its log leaves the path at once, so that the file at the path
// alone (as a restart after a crash reads it) is what was put there.
TEST_F(DatabaseFileTest, AFileThatLeftAtRestIsNoticedWithoutARequest) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> fault;  // copy.db holds the first two backups
    std::string line;
    std::vector<std::string> at_path;  // read alone, before any request; empty: no file
    fs::path away;                     // a file moved away, read alone
  };
  const std::vector<std::string> all = {"old-1", "old-2", "newer-1", "newer-2", "newer-3"};
  const std::vector<Case> cases = {
      {"an older copy moved in", [](const fs::path& dir) { fs::rename(dir / "copy.db", dir / "data.db"); },
       "was replaced while open", {"old-1", "old-2"}, ""},
      {"the file moved away", [](const fs::path& dir) { fs::rename(dir / "data.db", dir / "data.db.away"); },
       "was moved to", {}, "data.db.away"},
      {"the file removed", [](const fs::path& dir) { fs::remove(dir / "data.db"); }, "was removed while open", {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;  // before the database's threads start logging
    LogBounds bounds;
    bounds.rest = std::chrono::hours(1);  // the log holds the newer backups when the file leaves
    db_ = Open(bounds);
    ASSERT_TRUE(db_);
    for (const char* user : {"old-1", "old-2"}) ASSERT_TRUE(Backup(user).ok());
    CopyTo(dir_ / "copy.db");
    for (const char* user : {"newer-1", "newer-2", "newer-3"}) ASSERT_TRUE(Backup(user).ok());
    ASSERT_GT(LogBytes(), 0);
    c.fault(dir_);
    EXPECT_TRUE(Eventually([&] { return log.Count(c.line) == 1; })) << "noticed without a request";
    EXPECT_FALSE(fs::exists(dir_ / "data.db-wal")) << "the old log left the path";
    EXPECT_FALSE(fs::exists(dir_ / "data.db-shm")) << "the old index left the path";
    // Copied back at once, or by a later try when something was in the
    // way (a loaded machine): until then the file moved away is still open
    // here through its kept log, and not to be read beside it.
    EXPECT_TRUE(Eventually([&] { return SetAside().empty(); })) << "the old log was copied back and removed";
    if (!c.at_path.empty()) {
      EXPECT_EQ(ColumnOf(dir_ / "data.db", "SELECT user_id FROM sync_histories ORDER BY id"), c.at_path);
    }
    if (!c.away.empty()) {
      EXPECT_EQ(ColumnOf(dir_ / c.away, "SELECT user_id FROM sync_histories ORDER BY id"), all);
    }
    EXPECT_TRUE(Backup("after").ok()) << "the next request goes on with the file at the path";
    db_.reset();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  db_ = Open();
}

// Every pooled connection busy when the file is moved away: its log is
// copied back through the file's spare connection, so the file moved away
// holds every write acknowledged into it.
TEST_F(DatabaseFileTest, AFileMovedAwayWhileEveryConnectionIsBusyKeepsItsWrites) {
  db_.reset();
  LogCapture log;  // before the database's threads start logging
  LogBounds bounds;
  bounds.rest = std::chrono::hours(1);
  db_ = Open(bounds);
  for (const char* user : {"a", "b", "c"}) ASSERT_TRUE(Backup(user).ok());
  std::vector<std::unique_ptr<Statement>> busy;  // each holds a connection
  for (int i = 0; i < 6; ++i) {
    auto held = db_->Prepare("SELECT 1");
    ASSERT_TRUE(held.ok());
    busy.push_back(std::move(held).value());
  }
  fs::rename(dir_ / "data.db", dir_ / "data.db.away");
  ASSERT_TRUE(Eventually([&] { return log.Count("was moved to") == 1; }));
  EXPECT_EQ(ColumnOf(dir_ / "data.db.away", "SELECT user_id FROM sync_histories ORDER BY id"),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SetAside().empty());
}

// The file at the path changes while the database opens it (here from the
// migration, which runs on a file just opened): the file opened leaves with
// its log, and the file put there is used as it is, never through that log.
TEST_F(DatabaseFileTest, AFileSwappedWhileItOpensIsNotPairedWithItsLog) {
  bool swap = false;
  db_ = Open(LogBounds(), PoolBounds(), [&](Executor& ex) {
    util::Status s = models::Init(ex);
    if (std::exchange(swap, false)) {
      ColumnOf(dir_ / "other.db", "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)");
      fs::rename(dir_ / "other.db", dir_ / "data.db");
    }
    return s;
  });
  ASSERT_TRUE(Backup("before").ok());
  swap = true;
  fs::remove(dir_ / "data.db");  // the next file is made, and swapped as it opens
  std::vector<std::string> acknowledged;
  for (const char* user : {"after-1", "after-2", "after-3", "after-4"}) {
    if (Backup(user).ok()) acknowledged.push_back(user);
  }
  EXPECT_FALSE(swap);
  EXPECT_GE(acknowledged.size(), 3u);
  EXPECT_EQ(UsersAfterRestart(), acknowledged);
  EXPECT_EQ(Strings("SELECT count(*) FROM t", 0), std::vector<std::string>{"3"});
  EXPECT_EQ(Strings("PRAGMA integrity_check", 0), std::vector<std::string>{"ok"});
}

// Files moved away several times a second while backups are written: every
// backup acknowledged is in one of the files, read alone after the close,
// and no log is left aside.
TEST_F(DatabaseFileTest, MovesInQuickSuccessionLoseNoAcknowledgedWrite) {
  std::atomic<bool> done{false};
  std::mutex mu;
  std::vector<std::string> acknowledged;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !done; ++i) {
        const std::string user = std::to_string(w) + "-" + std::to_string(i);
        if (Backup(user).ok()) {
          std::lock_guard<std::mutex> lock(mu);
          acknowledged.push_back(user);
        }
      }
    });
  }
  std::vector<fs::path> files = {dir_ / "data.db"};
  for (int m = 0; m < 5; ++m) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // A loaded machine writes slowly: each move also waits for a few more
    // backups acknowledged, so that the moves meet writes under way.
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> lock(mu);
      return acknowledged.size() >= 5u * (m + 1);
    }));
    files.push_back(dir_ / ("data.db.away-" + std::to_string(m)));
    std::error_code ec;  // no file at the path for a moment is a move too
    fs::rename(dir_ / "data.db", files.back(), ec);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  done = true;
  for (std::thread& t : writers) t.join();
  ASSERT_TRUE(db_->Close().ok());
  db_.reset();
  EXPECT_TRUE(SetAside().empty());
  std::vector<std::string> found;
  for (const fs::path& f : files) {
    if (!fs::exists(f)) continue;
    EXPECT_EQ(ColumnOf(f, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << f;
    // A file made anew and moved away before its tables were made (its
    // migration failed) holds no backup.
    if (ColumnOf(f, "SELECT count(*) FROM sqlite_master WHERE name = 'sync_histories'") !=
        std::vector<std::string>{"1"}) {
      continue;
    }
    for (const std::string& u : ColumnOf(f, "SELECT user_id FROM sync_histories")) found.push_back(u);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> lost;
  for (const std::string& u : acknowledged) {
    if (!std::binary_search(found.begin(), found.end(), u)) lost.push_back(u);
  }
  EXPECT_GT(acknowledged.size(), 20u);
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << acknowledged.size() << " acknowledged backups lost";
  db_ = Open();
}

// A log set aside by an earlier run (one that could not copy it back, or
// was killed first) is named at the next start, with what it holds.
// One that holds nothing (a kill came after its copy-back) is removed.
TEST_F(DatabaseFileTest, ALogSetAsideEarlierIsNamedAtStart) {
  db_.reset();
  const fs::path aside = dir_ / "data.db-wal.set-aside-1797562999";
  const fs::path empty = dir_ / "data.db-wal.set-aside-1797563000";
  {
    // A log's header (its page size at offset 8, 8 KiB), then 3 frames.
    std::string header(32, '\0');
    header[0] = '\x37', header[1] = '\x7f', header[2] = '\x06', header[3] = '\x82';
    header[10] = '\x20';
    std::ofstream(aside, std::ios::binary) << header << std::string(3 * (8192 + 24), '\x01');
    std::ofstream(empty, std::ios::binary).flush();
  }
  LogCapture log;
  db_ = Open();
  EXPECT_EQ(log.Count(aside.string() + " is kept: 3 pages (24.1 KiB)"), 1);
  EXPECT_TRUE(fs::exists(aside)) << "a log that may hold writes is never removed unread";
  EXPECT_EQ(log.Count(empty.string()), 0);
  EXPECT_FALSE(fs::exists(empty));
}

// Two files leave the path within one second, each with a log not all
// copied back: both logs are kept, under names of their own.
TEST(SetAsideLog, NamesNeverCollide) {
  const fs::path dir = fs::temp_directory_path() / ("addrix-aside-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string wal = (dir / "data.db-wal").string();
  std::vector<std::string> names;
  for (const char* content : {"first", "second", "third"}) {
    std::ofstream(wal) << content;
    auto aside = SetAsideLog(wal);
    ASSERT_TRUE(aside.ok()) << aside.status().message();
    names.push_back(*aside);
  }
  EXPECT_FALSE(fs::exists(wal));
  std::vector<std::string> kept = SetAsideLogsOf((dir / "data.db").string());
  EXPECT_EQ(kept.size(), 3u);
  std::vector<std::string> contents;
  for (const std::string& n : names) {
    std::ifstream in(n);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second", "third"}));
  fs::remove_all(dir);
}

// An orderly close that cannot copy the log back into the file (a full
// disk; here the file made immutable) says so, and the log stays.
TEST_F(DatabaseFileTest, ACloseThatCannotCopyTheLogBackSaysSo) {
  ASSERT_NO_FATAL_FAILURE(OpenKeepingTheLog({"a", "b"}));
  ASSERT_GT(LogBytes(), 0);
  if (!SetImmutable(File(), true)) GTEST_SKIP() << "files cannot be made immutable here";
  util::Status closed = db_->Close();
  SetImmutable(File(), false);
  EXPECT_FALSE(closed.ok());
  EXPECT_NE(closed.message().find("could not be copied back"), std::string::npos) << closed.message();
  EXPECT_GT(LogBytes(), 0) << "the log stays with the file";
  EXPECT_EQ(UsersAfterRestart(), (std::vector<std::string>{"a", "b"}));
}


// A move (or a copy moved in) and a crash in the same instant, before the
// service noticed: the next start never reads the old file's log into the
// file at the path, nor lets SQLite delete it beside a new one. Every
// backup is in the file it was written to, read as it lies, or in a log set
// aside, named, and read back as the README says.
TEST_F(DatabaseFileTest, AMoveAndACrashInTheSameInstantLoseNothing) {
  const fs::path elsewhere = dir_.string() + "-elsewhere";
  struct Case {
    const char* name;
    std::function<void()> fault;         // copy.db holds the first two backups
    std::vector<std::string> at_path;    // after the start
    fs::path away;                       // the file moved away, read alone (with its log beside it)
    bool set_aside;                      // the log is set aside, and named at the start
  };
  const std::vector<std::string> all = {"old-1", "old-2", "newer-1", "newer-2", "newer-3"};
  const std::vector<Case> cases = {
      {"nothing moved", [] {}, all, "", false},
      {"moved away in its folder", [&] { fs::rename(dir_ / "data.db", dir_ / "data.db.away"); }, {},
       dir_ / "data.db.away", false},
      {"moved to another folder", [&] { fs::rename(dir_ / "data.db", elsewhere / "data.db"); }, {}, "", true},
      {"an older copy moved in", [&] { fs::rename(dir_ / "copy.db", dir_ / "data.db"); }, {"old-1", "old-2"}, "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.reset();
    fs::remove_all(dir_);
    fs::remove_all(elsewhere);
    fs::create_directories(dir_);
    fs::create_directories(elsewhere);
    const bool crashed = CrashAt(
        [&] {
          for (const char* user : {"old-1", "old-2"}) ASSERT_TRUE(Backup(user).ok());
          CopyTo(dir_ / "copy.db");
          for (const char* user : {"newer-1", "newer-2", "newer-3"}) ASSERT_TRUE(Backup(user).ok());
          ASSERT_GT(LogBytes(), 0);
        },
        c.fault);
    if (!crashed) GTEST_SKIP() << "no child process could be made to crash";
    LogCapture log;
    db_ = Open();
    ASSERT_TRUE(db_);
    EXPECT_EQ(Strings("SELECT user_id FROM sync_histories ORDER BY id", 0), c.at_path);
    EXPECT_EQ(Strings("PRAGMA integrity_check", 0), std::vector<std::string>{"ok"});
    if (!c.away.empty()) {
      EXPECT_EQ(log.Count("put beside that file as " + c.away.string() + "-wal"), 1);
      EXPECT_EQ(ColumnOf(c.away, "SELECT user_id FROM sync_histories ORDER BY id"), all);
    }
    const std::vector<fs::path> aside = SetAside();
    ASSERT_EQ(aside.size(), c.set_aside ? 1u : 0u);
    if (c.set_aside) {
      EXPECT_EQ(log.Count(aside[0].string() + " is kept"), 1);
      if (fs::exists(elsewhere / "data.db")) {
        // As the README says: a copy of the file, the log beside it.
        fs::copy_file(elsewhere / "data.db", elsewhere / "restored.db");
        fs::copy_file(aside[0], elsewhere / "restored.db-wal");
        EXPECT_EQ(ColumnOf(elsewhere / "restored.db", "SELECT user_id FROM sync_histories ORDER BY id"), all);
      }
    }
  }
  fs::remove_all(elsewhere);
}

// A file moved away and back, as a shell does it (`mv data.db x; mv x
// data.db`), is the same file: while nothing is at the path no new file is
// made and written into, for a moment; the file back, it goes on with all
// it held. A file that stays away is followed by a new one after that
// moment.
TEST_F(DatabaseFileTest, AFileMovedAwayAndBackIsTheSameFile) {
  db_.reset();
  come_back_wait_ = std::chrono::seconds(30);  // longer than any test step
  LogCapture log;
  db_ = Open();
  for (const char* user : {"a", "b"}) ASSERT_TRUE(Backup(user).ok());
  fs::rename(dir_ / "data.db", dir_ / "x");
  ASSERT_TRUE(Eventually([&] { return log.Count("was moved to") == 1; }));
  util::Status during = Backup("during");
  EXPECT_EQ(during.code(), util::Status::Code::kUnavailable) << during.ToString();
  EXPECT_FALSE(fs::exists(dir_ / "data.db")) << "no new file is made at once";
  fs::rename(dir_ / "x", dir_ / "data.db");
  // The old file's last connections (the checkpointer's) close as it moves on.
  EXPECT_TRUE(Eventually([&] { return Backup("back").ok(); }));
  EXPECT_EQ(log.Count("came back"), 1);
  EXPECT_EQ(log.Count("replaced"), 0);
  EXPECT_EQ(UsersAfterRestart(), (std::vector<std::string>{"a", "b", "back"}));

  db_.reset();
  come_back_wait_ = std::chrono::milliseconds(200);
  db_ = Open();
  fs::rename(dir_ / "data.db", dir_ / "y");
  EXPECT_TRUE(Eventually([&] { return Backup("new").ok(); })) << "a new file once the file stays away";
  EXPECT_EQ(ColumnOf(dir_ / "y", "SELECT count(*) FROM sync_histories"), std::vector<std::string>{"3"});
  EXPECT_EQ(UsersAfterRestart(), (std::vector<std::string>{"new"}));
}

// A file that comes back while another program still reads it: its log,
// kept aside meanwhile, is still open here, and opening the file again
// beside it would pair a new log with the kept one's index. So writes wait
// (unavailable) until the reader ends and the kept log is copied back, by a
// later try of its own; then the file goes on with every backup, old ones
// included.
TEST_F(DatabaseFileTest, AFileThatComesBackWhileAReaderHoldsItKeepsEveryWrite) {
  db_.reset();
  LogCapture log;
  LogBounds bounds;
  bounds.rest = std::chrono::hours(1);  // the log holds the backups when the file leaves
  db_ = Open(bounds);
  std::vector<std::string> acknowledged = {"old-1", "old-2", "old-3"};
  for (const std::string& user : acknowledged) ASSERT_TRUE(Backup(user).ok());
  Reader reader(File());
  ASSERT_TRUE(reader.running());
  ASSERT_TRUE(Backup("old-4").ok());
  acknowledged.push_back("old-4");
  fs::rename(dir_ / "data.db", dir_ / "x");
  ASSERT_TRUE(Eventually([&] { return log.Count("is kept as") == 1; }));
  ASSERT_EQ(SetAside().size(), 1u);
  EXPECT_NE(DescribeSetAsideLog(SetAside()[0].string(), File()).find("the database file now at " + (dir_ / "x").string()),
            std::string::npos) << "the kept log names its file";
  fs::rename(dir_ / "x", dir_ / "data.db");
  util::Status held = Backup("while-read");
  EXPECT_EQ(held.code(), util::Status::Code::kUnavailable) << held.ToString();
  EXPECT_NE(held.message().find("came back while connections of it from before are open"), std::string::npos);
  // The reader reads on for longer than a try, such as the one the refused
  // write asked for, waits for it: the log is copied back by a later try.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  reader.End();
  // Copied back by the retries, without a request.
  EXPECT_TRUE(Eventually([&] { return SetAside().empty(); }));
  EXPECT_TRUE(Eventually([&] { return Backup("after").ok(); }));
  acknowledged.push_back("after");
  EXPECT_EQ(log.Count("came back"), 1);
  EXPECT_EQ(log.Count("replaced"), 0);
  EXPECT_EQ(UsersAfterRestart(), acknowledged);
  EXPECT_EQ(Strings("PRAGMA integrity_check", 0), std::vector<std::string>{"ok"});
}

// A close while a reader keeps the log of a file that left: the close says
// so, and the log stays aside, named.
TEST_F(DatabaseFileTest, ACloseWhileAReaderKeepsALogSaysSo) {
  db_.reset();
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(OpenKeepingTheLog({"a", "b"}));
  Reader reader(File());
  ASSERT_TRUE(Backup("c").ok());
  fs::rename(dir_ / "data.db", dir_ / "x");
  ASSERT_TRUE(Eventually([&] { return log.Count("is kept as") == 1; }));
  util::Status closed = db_->Close();
  EXPECT_FALSE(closed.ok());
  EXPECT_NE(closed.message().find(" is kept: "), std::string::npos) << closed.message();
  reader.End();
  EXPECT_EQ(SetAside().size(), 1u);
}

// A file that leaves while its log cannot leave the path (here the log made
// immutable): the switch, and the close, fail loudly; the next start puts
// the log beside the file it belongs to, never reading it into another.
TEST_F(DatabaseFileTest, ALogThatCannotLeaveThePathStopsTheCloseLoudly) {
  db_.reset();
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(OpenKeepingTheLog({"a", "b"}));
  const fs::path wal = dir_ / "data.db-wal";
  if (!SetImmutable(wal, true)) GTEST_SKIP() << "files cannot be made immutable here";
  struct Mutable {
    fs::path f;
    ~Mutable() { SetImmutable(f, false); }
  } at_end{wal};
  fs::rename(dir_ / "data.db", dir_ / "x");
  EXPECT_TRUE(Eventually([&] { return log.Count("its log cannot leave the path") >= 1; }));
  util::Status closed = db_->Close();
  EXPECT_FALSE(closed.ok());
  EXPECT_NE(closed.message().find("cannot leave the path"), std::string::npos) << closed.message();
  db_.reset();
  SetImmutable(wal, false);
  db_ = Open();
  ASSERT_TRUE(db_);
  EXPECT_EQ(Strings("SELECT count(*) FROM sync_histories", 0), std::vector<std::string>{"0"});
  EXPECT_EQ(ColumnOf(dir_ / "x", "SELECT user_id FROM sync_histories ORDER BY id"),
            (std::vector<std::string>{"a", "b"}));
}

// A database that fails to open, after the file it opened left with a log
// a reader keeps: nothing of it stays open in the process.
TEST_F(DatabaseFileTest, AFailedOpenClosesTheFilesThatLeft) {
  db_.reset();
  std::unique_ptr<Reader> reader;
  int opened = 0;
  auto failed = Database::Open(File(), [&] {
    DatabaseOptions options;
    options.come_back_wait = std::chrono::milliseconds(0);
    options.init = [&](Executor& ex) {
      if (++opened > 1) return util::Status::Error("the second file fails");
      util::Status s = models::Init(ex);
      EXPECT_TRUE(ex.Exec(Sql{"INSERT INTO sync_histories (user_id) VALUES ('a')", {}}).ok());
      reader = std::make_unique<Reader>(dir_ / "data.db");
      fs::rename(dir_ / "data.db", dir_ / "x");
      return s;
    };
    return options;
  }());
  ASSERT_FALSE(failed.ok());
  ASSERT_EQ(opened, 2);
  reader.reset();
  const std::optional<FileId> left = IdOf((dir_ / "x").string());
  ASSERT_TRUE(left);
  EXPECT_FALSE(OpenHere(*left)) << "a connection of the file that left stays open";
  db_ = Open();
}

// A file that leaves from a folder made anew (after its folder was
// removed) is noticed without a request too: the new folder is watched.
TEST_F(DatabaseFileTest, AFileInAFolderMadeAnewIsWatched) {
  LogCapture log;
  RemoveFolder(dir_);
  ASSERT_TRUE(Eventually([&] { return log.Count("was removed while open") == 1; }));
  ASSERT_TRUE(Backup("a").ok());  // a new folder and file
  fs::rename(dir_ / "data.db", dir_ / "data.db.away");
  EXPECT_TRUE(Eventually([&] { return log.Count("was moved to") == 1; })) << "noticed without a request";
}

// A removed file's log goes with it, and no name is made in a folder that
// may be being removed (`rm -rf` would then fail).
TEST_F(DatabaseFileTest, AFileRemovedTakesItsLogWithIt) {
  db_.reset();
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(OpenKeepingTheLog({"a", "b"}));
  ASSERT_GT(LogBytes(), 0);
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(notify, 0);
  ASSERT_GE(::inotify_add_watch(notify, dir_.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  fs::remove(dir_ / "data.db");
  ASSERT_TRUE(Eventually([&] { return log.Count("was removed while open") == 1; }));
  EXPECT_FALSE(fs::exists(dir_ / "data.db-wal"));
  std::vector<std::string> made;
  alignas(inotify_event) char buf[4096];
  ssize_t len;
  while ((len = ::read(notify, buf, sizeof buf)) > 0) {
    for (char* p = buf; p < buf + len;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len > 0) made.emplace_back(e->name);
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(notify);
  EXPECT_TRUE(made.empty()) << made.front();
}

// Once writes rest, the log is copied back and emptied without a request.
TEST_F(DatabaseFileTest, TheLogIsEmptiedAtRest) {
  db_.reset();
  LogBounds bounds;
  bounds.rest = std::chrono::milliseconds(100);
  db_ = Open(bounds);
  for (const char* user : {"a", "b"}) ASSERT_TRUE(Backup(user).ok());
  EXPECT_TRUE(Eventually([&] { return LogBytes() == 0 && fs::exists(dir_ / "data.db-wal"); }));
  EXPECT_EQ(ColumnOf(dir_ / "data.db", "SELECT count(*) FROM sync_histories"), std::vector<std::string>{"2"});
}

// A file put in place, and a connection opened before the switch has
// run (every pooled one busy, the request quicker than the path watch):
// the connection never reads the new file through the old file's log.
TEST_F(DatabaseFileTest, AConnectionOpenedBeforeTheSwitchNeverReadsTheOldLog) {
  db_.reset();
  LogBounds bounds;
  bounds.rest = std::chrono::hours(1);  // the old file's log holds its newer backups
  db_ = Open(bounds);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Backup("old").ok());
    CopyTo(dir_ / "copy.db");
    for (const char* user : {"newer-1", "newer-2"}) ASSERT_TRUE(Backup(user).ok());
    const std::vector<std::string> put = ColumnOf(dir_ / "copy.db", "SELECT user_id FROM sync_histories ORDER BY id");
    std::vector<std::unique_ptr<Statement>> busy;  // each holds a pooled connection
    for (int i = 0; i < 6; ++i) {
      auto held = db_->Prepare("SELECT 1");
      ASSERT_TRUE(held.ok());
      busy.push_back(std::move(held).value());
    }
    fs::rename(dir_ / "copy.db", dir_ / "data.db");
    EXPECT_EQ(Strings("SELECT user_id FROM sync_histories ORDER BY id", 0), put);
    EXPECT_EQ(Strings("PRAGMA integrity_check", 0), std::vector<std::string>{"ok"});
  }
}

}  // namespace
}  // namespace db
