#ifndef ADDRIX_TOOLS_DB_DATABASE_FILE_TEST_H_
#define ADDRIX_TOOLS_DB_DATABASE_FILE_TEST_H_

// The fixture of the tests of the database against the machine around it:
// a migrated database file that the test moves, removes, replaces, fills
// and makes read-only, with the service's log lines captured.

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "models/contact_info.h"
#include "models/init.h"
#include "models/sync_history.h"
#include "tools/db/database.h"
#include "tools/db/helpers.h"
#include "tools/db/test_database.h"

namespace db {

namespace fs = std::filesystem;

inline constexpr int64_t kMiB = int64_t{1} << 20;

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

  // `init` (the migration when null) runs on each file the database opens.
  std::unique_ptr<Database> Open(const LogBounds& bounds = LogBounds(), const PoolBounds& pool = PoolBounds(),
                                 InitFn init = nullptr) {
    DatabaseOptions options;
    options.init = init ? std::move(init) : [](Executor& ex) { return models::Init(ex); };
    options.log = bounds;
    options.pool = pool;
    options.come_back_wait = come_back_wait_;
    auto opened = Database::Open(File(), options);
    EXPECT_TRUE(opened.ok()) << opened.status().ToString();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }
  // Opens the database with an hour's rest, so that its log keeps what is
  // written until the test moves the file, and backs up `users` into it.
  void OpenKeepingTheLog(std::initializer_list<const char*> users) {
    LogBounds bounds;
    bounds.rest = std::chrono::hours(1);
    db_ = Open(bounds);
    ASSERT_TRUE(db_);
    for (const char* user : users) ASSERT_TRUE(Backup(user).ok());
  }
  // No wait for a file moved away to come back, unless a test asks.
  std::chrono::milliseconds come_back_wait_{0};
  std::string File() const { return (dir_ / "data.db").string(); }
  // The logs set aside in the test's folder (not their owner records).
  std::vector<fs::path> SetAside() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.find("-wal.set-aside-") != std::string::npos && e.path().extension() != ".owner") {
        found.push_back(e.path());
      }
    }
    return found;
  }
  int64_t LogBytes() const {
    std::error_code ec;
    const auto n = fs::file_size(dir_ / "data.db-wal", ec);
    return ec ? 0 : static_cast<int64_t>(n);
  }

  // One backup's history row, in a transaction, as a sync stores it.
  util::Status Backup(const std::string& user, const std::function<void()>& inside = nullptr) {
    return db_->Transaction([&](Executor& tx) {
      models::SyncHistory h;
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
      rows_.assign(static_cast<size_t>(n), models::ContactInfo());
      for (models::ContactInfo& r : rows_) {
        r.UserId = "u";
        r.Name = std::string(bytes, 'x');
      }
    }
    return db_->Transaction([&](Executor& tx) { return CreateInBatches(tx, rows_, 50, Ids::kSkip); });
  }
  std::vector<models::ContactInfo> rows_;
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
  // A crash in the same instant as a fault: `writes` run on a database of a
  // child process's own (the log keeps them: no rest), the child is
  // stopped, `fault` runs, and the child is killed. False when the child
  // could not be made (this process must have no other thread) or its
  // writes failed.
  bool CrashAt(const std::function<void()>& writes, const std::function<void()>& fault) {
    db_.reset();
    int threads = 0;
    for ([[maybe_unused]] const auto& t : fs::directory_iterator("/proc/self/task")) ++threads;
    int ready[2];
    if (threads != 1 || ::pipe(ready) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      ::close(ready[0]);
      LogBounds bounds;
      bounds.rest = std::chrono::hours(1);
      db_ = Open(bounds);
      if (db_) writes();
      const char done = db_ && !HasFailure() ? 'k' : 'f';
      if (::write(ready[1], &done, 1) == 1) ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    const bool wrote = ::read(ready[0], &done, 1) == 1 && done == 'k';
    ::close(ready[0]);
    ::kill(child, SIGSTOP);  // it cannot notice the fault
    ::waitpid(child, nullptr, WUNTRACED);
    if (wrote) fault();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return wrote;
  }
  // The users of the stored histories, as a restarted service finds them.
  std::vector<std::string> UsersAfterRestart() {
    db_.reset();
    db_ = Open();
    return db_ ? Strings("SELECT user_id FROM sync_histories ORDER BY id", 0) : std::vector<std::string>{};
  }
};


// Column 0 of every row of `sql` on the database file `file`, opened on its own.
inline std::vector<std::string> ColumnOf(const fs::path& file, const std::string& sql) {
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

// Sets or clears the immutable flag of `file`: then not even root may write
// it. False where the file system or the user does not allow it.
inline bool SetImmutable(const fs::path& file, bool on) {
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

// Removes `dir` as `rm -rf` does: an entry that goes meanwhile (the
// database takes a removed file's log away) is not an error, so a second
// pass may be needed. That no name is made in a folder being removed is
// checked where it matters (AFileRemovedTakesItsLogWithIt).
inline void RemoveFolder(const fs::path& dir) {
  std::error_code ec;
  for (int i = 0; i < 3 && fs::exists(dir); ++i) fs::remove_all(dir, ec);
  ASSERT_FALSE(fs::exists(dir)) << ec.message();
}

// Whether `done` holds within 30 s (generous for a loaded machine), tried
// every 5 ms.
inline bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Another program's read of `file` (the sqlite3 shell), held until End.
class Reader {
 public:
  // Returns once the read has begun.
  explicit Reader(const fs::path& file) {
    const fs::path began = file.string() + ".reading";
    fs::remove(began);
    shell_ = ::popen(("sqlite3 '" + file.string() + "' > /dev/null").c_str(), "w");
    Say("BEGIN; SELECT count(*) FROM sqlite_master;\n.shell touch '" + began.string() + "'");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(began) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(fs::exists(began)) << "the sqlite3 shell did not begin its read";
    fs::remove(began);
  }
  ~Reader() { End(); }
  bool running() const { return shell_ != nullptr; }
  void End() {
    if (!shell_) return;
    Say("COMMIT;\n.quit");
    ::pclose(shell_);
    shell_ = nullptr;
  }

 private:
  void Say(const std::string& line) {
    if (!shell_) return;
    std::fputs((line + "\n").c_str(), shell_);
    std::fflush(shell_);
  }
  FILE* shell_ = nullptr;
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_DATABASE_FILE_TEST_H_
