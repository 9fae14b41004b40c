// The database against the machine around it: its folder removed or its
// file replaced while open, and a write-ahead log under back-to-back
// commits, a big delete and a reader that holds it.

#include "tools/db/database.h"

#include <sqlite3.h>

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

  std::unique_ptr<Database> Open(const LogBounds& bounds = LogBounds()) {
    DatabaseOptions options;
    options.init = [](Executor& ex) { return models::Init(ex); };
    options.log = bounds;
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
  };
  const auto remove_folder = [](const fs::path& dir) { fs::remove_all(dir); };
  const std::vector<Case> cases = {
      {"the folder removed", remove_folder, false},
      {"the folder removed and made again, empty", [&](const fs::path& dir) {
         fs::remove_all(dir);
         fs::create_directories(dir);
       }, false},
      {"the file replaced by another database", [](const fs::path& dir) {
         // Another valid database renamed over it, as a restore does.
         sqlite3* other = nullptr;
         ASSERT_EQ(sqlite3_open((dir / "other.db").c_str(), &other), SQLITE_OK);
         sqlite3_close(other);
         fs::rename(dir / "other.db", dir / "data.db");
       }, false},
      {"the folder removed while a backup is being written", remove_folder, true},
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
    EXPECT_EQ(log.Count("was removed or replaced while open"), 1);
    EXPECT_NE(log.Count(File()), 0) << "the log line names the file";
    EXPECT_EQ(UsersAfterRestart(), kept);
    // The next case starts from an empty, migrated file.
    ASSERT_TRUE(db_->Exec(Sql{"DELETE FROM sync_histories", {}}).ok());
  }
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
