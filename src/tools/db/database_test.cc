// The database against the machine around it: a file that cannot be
// written for a while, a burst of connections, and a write-ahead log under
// back-to-back commits, a big delete and a reader that holds it.

#include "tools/db/database_file_test.h"

namespace db {
namespace {

using models::ContactInfo;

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

// A database opened while its file cannot be written (a restart during the
// fault): once it can be, writes work, and the log is copied back and
// emptied at rest, without another restart.
TEST_F(DatabaseFileTest, ADatabaseOpenedWhileItsFileCannotBeWrittenHeals) {
  ASSERT_TRUE(Backup("before").ok());
  db_.reset();
  const std::vector<fs::path> files = {dir_ / "data.db"};
  if (!SetImmutable(files[0], true)) GTEST_SKIP() << "files cannot be made immutable here";
  LogBounds bounds;
  bounds.rest = std::chrono::milliseconds(50);
  db_ = Open(bounds);
  SetImmutable(files[0], false);
  ASSERT_TRUE(db_);
  EXPECT_TRUE(Eventually([&] { return Backup("after").ok(); }));
  EXPECT_TRUE(Eventually([&] { return LogBytes() == 0; })) << "the log is copied back at rest";
  EXPECT_TRUE(db_->Close().ok());
  EXPECT_EQ(UsersAfterRestart(), (std::vector<std::string>{"before", "after"}));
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
  EXPECT_EQ(OpenDescriptors(wal), 3) << "the checkpointer's and the spare connections, and one idle";
  {
    std::vector<std::unique_ptr<Statement>> burst;  // each holds a connection
    for (int i = 0; i < 10; ++i) {
      auto held = db_->Prepare("SELECT 1");
      ASSERT_TRUE(held.ok());
      burst.push_back(std::move(held).value());
    }
    EXPECT_EQ(OpenDescriptors(wal), 12);
  }
  for (int i = 0; i < 500 && OpenDescriptors(wal) > 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(OpenDescriptors(wal), 4) << "two idle connections stay open";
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
