// The checkpoint thread on a file of its own, for what the database tests
// cannot make happen: a checkpoint that fails.

#include "tools/db/checkpointer.h"

#include <sqlite3.h>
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

namespace db {
namespace {

namespace fs = std::filesystem;

// A WAL database whose log a writer keeps (its connection stays open), and
// the log lines logged meanwhile.
class CheckpointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("addrix-checkpointer-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(sqlite3_open(File().c_str(), &writer_), SQLITE_OK);
    sqlite3_busy_timeout(writer_, 5000);  // while a checkpoint restarts the log
    ASSERT_EQ(sqlite3_exec(writer_, "PRAGMA journal_mode=WAL; CREATE TABLE t(x)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  void TearDown() override {
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    sqlite3_close(writer_);
    fs::remove_all(dir_);
  }

  std::string File() const { return (dir_ / "data.db").string(); }
  int64_t LogBytes() const {
    std::error_code ec;
    const auto n = fs::file_size(dir_ / "data.db-wal", ec);
    return ec ? 0 : static_cast<int64_t>(n);
  }
  void Write() { ASSERT_EQ(sqlite3_exec(writer_, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK); }
  // A connection for the checkpointer, which has read the file (before
  // that it does not know the log). A read-only one cannot copy the log.
  sqlite3* Connection(bool writable) {
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open_v2(File().c_str(), &conn, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(conn, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    return conn;
  }
  int Logged(const std::string& part) const {
    const std::vector<std::string> lines = sink_->last_formatted();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.find(part) != line.npos; }));
  }
  // 100 rows of about a page (4 KiB) each.
  static constexpr const char* kHundredPages =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
      "INSERT INTO t SELECT zeroblob(4000) FROM n";
  int64_t FileBytes() const { return static_cast<int64_t>(fs::file_size(dir_ / "data.db")); }
  // Waits up to 30 s (a loaded machine) for `done`.
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }

  fs::path dir_;
  sqlite3* writer_ = nullptr;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

// A checkpoint that keeps failing (its tries come every 1 to 4 s while the
// log is long) is logged once, not once a try; after one that works, the
// next failure is logged again.
TEST_F(CheckpointerTest, AFailureIsLoggedOnceUntilACheckpointWorks) {
  const std::string failed = "checkpoint of " + File() + "-wal failed";
  LogBounds bounds;
  bounds.limit_bytes = 0;  // any log is long: failed tries repeat on their own
  WriteGate gate;
  Write();
  Checkpointer checkpointer(File() + "-wal", bounds, gate);
  checkpointer.Adopt(Connection(false));
  ASSERT_TRUE(Eventually([&] { return Logged(failed) > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the try after 1 s fails too
  EXPECT_EQ(Logged(failed), 1);

  checkpointer.Adopt(Connection(true));
  ASSERT_TRUE(Eventually([&] { return LogBytes() == 0; })) << "a writable connection copies and restarts the log";
  Write();
  checkpointer.Adopt(Connection(false));
  EXPECT_TRUE(Eventually([&] { return Logged(failed) == 2; }));
}

// At rest the log is emptied, also when a reader (an sqlite3 shell, a
// backup tool) was in the way of the round at rest: once it lets go, a
// later round copies the rest and empties the log without another commit.
// No round for a long log would come: the log is well within the limit.
TEST_F(CheckpointerTest, AtRestTheLogIsEmptiedOnceAReaderInTheWayLetsGo) {
  WriteGate gate;
  Checkpointer checkpointer(File() + "-wal", LogBounds(), gate);  // a rest of 1 s
  sqlite3_wal_hook(writer_, &Checkpointer::OnCommit, &checkpointer);
  checkpointer.Adopt(Connection(true));
  ASSERT_TRUE(Eventually([&] { return LogBytes() == 0; })) << "the round on adoption empties the log";
  const int64_t file_before = FileBytes();
  const auto write_pages = [&] {
    ASSERT_EQ(sqlite3_exec(writer_, kHundredPages, nullptr, nullptr, nullptr), SQLITE_OK);
  };
  write_pages();
  // The reader's state ends between two writes: the round at rest copies
  // the first into the file, and neither the second nor the emptying can
  // come while the reader is there.
  sqlite3* reader = Connection(false);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  write_pages();
  ASSERT_TRUE(Eventually([&] { return FileBytes() > file_before + 50 * 4000; })) << "no round at rest";
  EXPECT_GT(LogBytes(), 0);
  sqlite3_close(reader);
  EXPECT_TRUE(Eventually([&] { return LogBytes() == 0; })) << "the log stays at " << LogBytes() << " bytes";
}

// A log that holds only pages of a write that was rolled back (spilled into
// it for want of memory, or left by a process killed in the middle of a
// write) holds no frame, but is not empty: the round with nothing committed
// since, as on adoption at a start, empties it too.
TEST_F(CheckpointerTest, ALogOfRolledBackPagesIsEmptied) {
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(writer_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr), SQLITE_OK);
  const std::string rolled_back = std::string("PRAGMA cache_size = 2; BEGIN; ") + kHundredPages + "; ROLLBACK";
  ASSERT_EQ(sqlite3_exec(writer_, rolled_back.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_GT(LogBytes(), 0) << "the write was not spilled into the log";
  WriteGate gate;
  Checkpointer checkpointer(File() + "-wal", LogBounds(), gate);
  checkpointer.Adopt(Connection(true));
  EXPECT_TRUE(Eventually([&] { return LogBytes() == 0; })) << "the log stays at " << LogBytes() << " bytes";
}

}  // namespace
}  // namespace db
