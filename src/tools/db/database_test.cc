// The database against the machine around it: its folder removed or its
// file replaced while open, and a write-ahead log under back-to-back
// commits, a big delete and a reader that holds it.

#include "tools/db/database.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "models/contact_info.h"
#include "models/sync_history.h"
#include "models/init.h"
#include "tools/db/helpers.h"
#include "tools/db/test_database.h"

namespace db {
namespace {

namespace fs = std::filesystem;
using models::ContactInfo;
using models::SyncHistory;

constexpr int64_t kMiB = int64_t{1} << 20;

// The service's log lines while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  int Count(const std::string& part) const {
    int n = 0;
    for (const std::string& line : sink_->last_formatted()) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

class DatabaseFileTest : public MigratedDatabase {
 protected:
  void SetUp() override {
    MigratedDatabase::SetUp();
    db_.reset();  // reopened with the migration, as the service opens it
    db_ = Open();
    ASSERT_TRUE(db_);
  }

  std::unique_ptr<Database> Open(const LogBounds& bounds = LogBounds(), const PoolBounds& pool = PoolBounds()) {
    DatabaseOptions options;
    options.init = [](Executor& ex) { return models::Init(ex); };
    options.log = bounds;
    options.pool = pool;
    auto opened = Database::Open(File(), options);
    EXPECT_TRUE(opened.ok()) << opened.status().ToString();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }
  std::string File() const { return (dir_ / "data.db").string(); }
  int64_t LogBytes() const {
    std::error_code ec;
    const auto n = fs::file_size(dir_ / "data.db-wal", ec);
    return ec ? 0 : static_cast<int64_t>(n);
  }

  // One backup's history row, in a transaction, as a sync stores it.
  util::Status Backup(const std::string& user, const std::function<void()>& inside = nullptr) {
    return db_->Transaction([&](Executor& tx) {
      SyncHistory h;
      h.UserId = user;
      util::Status s = Create(tx, &h);
      if (inside) inside();
      return s;
    });
  }
  // `n` contacts of `bytes` each in one transaction, 50 a statement. The
  // rows are made once, so that commits can follow each other without a pause.
  util::Status Contacts(int n, size_t bytes) {
    if (rows_.size() != static_cast<size_t>(n) || rows_.front().Name.size() != bytes) {
      rows_.assign(static_cast<size_t>(n), ContactInfo());
      for (ContactInfo& r : rows_) {
        r.UserId = "u";
        r.Name = std::string(bytes, 'x');
      }
    }
    return db_->Transaction([&](Executor& tx) { return CreateInBatches(tx, rows_, 50, Ids::kSkip); });
  }
  std::vector<ContactInfo> rows_;
  // A copy of the database as it is now, as `sqlite3 data.db ".backup …"` makes.
  void CopyTo(const fs::path& to) {
    sqlite3* from = nullptr;
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open(File().c_str(), &from), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(to.c_str(), &copy), SQLITE_OK);
    sqlite3_backup* b = sqlite3_backup_init(copy, "main", from, "main");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
    sqlite3_backup_finish(b);
    sqlite3_close(copy);
    sqlite3_close(from);
  }
  // The users of the stored histories, as a restarted service finds them.
  std::vector<std::string> UsersAfterRestart() {
    db_.reset();
    db_ = Open();
    return db_ ? Strings("SELECT user_id FROM sync_histories ORDER BY id", 0) : std::vector<std::string>{};
  }
};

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

// Column 0 of every row of `sql` on the database file `file`, opened on its own.
std::vector<std::string> ColumnOf(const fs::path& file, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* conn = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  const auto add = [](void* rows, int, char** values, char**) {
    static_cast<std::vector<std::string>*>(rows)->push_back(values[0] ? values[0] : "NULL");
    return 0;
  };
  EXPECT_EQ(sqlite3_exec(conn, sql.c_str(), add, &out, nullptr), SQLITE_OK) << sqlite3_errmsg(conn);
  sqlite3_close(conn);
  return out;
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
    const char* line;                               // what the log line says happened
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
       "was removed while open",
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

// Sets or clears the immutable flag of `file`: then not even root may write
// it. False where the file system or the user does not allow it.
bool SetImmutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Connections opened while the file could not be written are read-only;
// once it can be again, every write works, without a restart.
TEST_F(DatabaseFileTest, WritesWorkAgainOnceTheFileIsWritable) {
  ASSERT_TRUE(Backup("before").ok());
  // Not the index: the connections have it mapped, and a write to a mapped
  // page of an immutable file ends the process.
  const std::vector<fs::path> files = {dir_ / "data.db", dir_ / "data.db-wal"};
  struct Writable {
    const std::vector<fs::path>& files;
    ~Writable() {
      for (const fs::path& f : files) SetImmutable(f, false);
    }
  } writable_at_end{files};
  {
    // The pooled connection stays taken, so the writes below need others.
    auto held = db_->Prepare("SELECT 1");
    ASSERT_TRUE(held.ok());
    if (!SetImmutable(files[0], true)) GTEST_SKIP() << "files cannot be made immutable here";
    for (const fs::path& f : files) ASSERT_TRUE(SetImmutable(f, true)) << f;
    EXPECT_FALSE(Backup("during-1").ok());
    EXPECT_FALSE(Backup("during-2").ok());
    for (const fs::path& f : files) ASSERT_TRUE(SetImmutable(f, false)) << f;
    for (const char* user : {"after-1", "after-2", "after-3"}) EXPECT_TRUE(Backup(user).ok()) << user;
  }
  EXPECT_EQ(UsersAfterRestart(), (std::vector<std::string>{"before", "after-1", "after-2", "after-3"}));
}

// This process's open descriptors of `file`.
int OpenDescriptors(const fs::path& file) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    n += !ec && target == file;
  }
  return n;
}

// After a burst, idle connections beyond a few close once they have rested.
// Each connection holds the log open (the file's own descriptor SQLite keeps
// for reuse while any connection to it is open).
TEST_F(DatabaseFileTest, AfterABurstAFewIdleConnectionsStayOpen) {
  PoolBounds pool;
  pool.kept = 2;
  pool.rest = std::chrono::milliseconds(50);
  db_.reset();
  db_ = Open(LogBounds(), pool);
  const fs::path wal = dir_ / "data.db-wal";
  const auto read = [&] { return db_->Query(Sql{"SELECT 1", {}}, [](const Row&) {}); };
  ASSERT_TRUE(read().ok());
  EXPECT_EQ(OpenDescriptors(wal), 2) << "the checkpointer's connection and one idle";
  {
    std::vector<std::unique_ptr<Statement>> burst;  // each holds a connection
    for (int i = 0; i < 10; ++i) {
      auto held = db_->Prepare("SELECT 1");
      ASSERT_TRUE(held.ok());
      burst.push_back(std::move(held).value());
    }
    EXPECT_EQ(OpenDescriptors(wal), 11);
  }
  for (int i = 0; i < 500 && OpenDescriptors(wal) > 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(OpenDescriptors(wal), 3) << "two idle connections stay open";
  EXPECT_TRUE(read().ok());
}

// Back-to-back commits, with no pause in which a writer could begin after
// the copy ends, still restart the log.
TEST_F(DatabaseFileTest, BackToBackCommitsKeepTheLogWithinBounds) {
  int64_t largest = 0;
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(Contacts(3000, 100).ok());
    largest = std::max(largest, LogBytes());
  }
  EXPECT_LE(largest, 32 * kMiB);
}

TEST_F(DatabaseFileTest, TheLogShrinksAfterABigDelete) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Contacts(20000, 200).ok());
  ASSERT_TRUE(db_->Exec(Sql{"DELETE FROM contact_infos", {}}).ok());
  for (int i = 0; i < 500 && LogBytes() > 4 * kMiB; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(LogBytes(), 4 * kMiB);
  EXPECT_EQ(Strings("SELECT count(*) FROM contact_infos", 0), std::vector<std::string>{"0"});
}

// A reader outside the service (a backup tool, an sqlite3 shell) holds an
// old state: the log grows meanwhile and says so once; after the reader
// lets go it shrinks without any further write.
TEST_F(DatabaseFileTest, ALogThatAReaderHeldShrinksOnceItLetsGo) {
  LogBounds bounds;
  bounds.restart_bytes = 4 * kMiB;
  bounds.warn_bytes = 8 * kMiB;
  db_.reset();
  db_ = Open(bounds);
  LogCapture log;
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sync_histories;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Contacts(3000, 200).ok());
  EXPECT_GT(LogBytes(), 8 * kMiB);
  for (int i = 0; i < 300 && log.Count("stays at") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(log.Count("stays at"), 1) << "one warning for the log a reader holds, not one per commit";

  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(reader);
  for (int i = 0; i < 1000 && LogBytes() > 4 * kMiB; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(LogBytes(), 4 * kMiB);
  EXPECT_EQ(log.Count("stays at"), 1);
}

// A log left at its full size by a process that was killed shrinks at the
// next start.
TEST_F(DatabaseFileTest, ALogLeftByAnEarlierProcessShrinksAtStart) {
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sync_histories;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Contacts(3000, 200).ok());
  // The service's connections close while the reader still holds the log:
  // none of them can copy it back, and it stays as a killed process leaves it.
  db_.reset();
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_GT(LogBytes(), 4 * kMiB);
  db_ = Open();
  for (int i = 0; i < 500 && LogBytes() > 4 * kMiB; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(LogBytes(), 4 * kMiB);
  sqlite3_close(reader);
  EXPECT_EQ(Strings("SELECT count(*) FROM contact_infos", 0), std::vector<std::string>{"12000"});
}

// The debug SQL log shows the rows each statement itself changed or
// returned: a batch insert its batch, a commit none.
TEST(SqlLogRows, EachStatementShowsItsOwnRows) {
  const fs::path dir = fs::temp_directory_path() / ("addrix-sqllog-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  DatabaseOptions options;
  options.debug = true;
  options.init = [](Executor& ex) { return models::Init(ex); };
  auto db = Database::Open((dir / "data.db").string(), options);
  ASSERT_TRUE(db.ok());
  std::vector<ContactInfo> rows(120);
  ::testing::internal::CaptureStdout();
  util::Status s = (*db)->Transaction([&](Executor& tx) {
    BatchInserter<ContactInfo> inserter(tx, 50, Ids::kSkip);
    util::Status r = inserter.Insert(rows.data(), 50);
    if (r.ok()) r = inserter.Insert(rows.data() + 50, 50);
    if (r.ok()) r = inserter.Insert(rows.data() + 100, 20);
    return r;
  });
  if (s.ok()) s = (*db)->Exec(Sql{"SELECT 1", {}});
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.ok()) << s.ToString();
  std::vector<std::string> shown;  // "<rows> <first word>" per statement
  for (size_t at = out.find("[rows:"); at != std::string::npos; at = out.find("[rows:", at + 1)) {
    const size_t end = out.find(']', at);
    size_t text = out.find(' ', end) + 1;
    shown.push_back(out.substr(at + 6, end - at - 6) + " " + out.substr(text, out.find_first_of(" \n", text) - text));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"0 BEGIN", "50 INSERT", "50 INSERT", "20 INSERT", "0 COMMIT",
                                             "1 SELECT"}));
  db->reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace db
