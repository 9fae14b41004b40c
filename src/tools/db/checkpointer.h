#ifndef ADDRIX_TOOLS_DB_CHECKPOINTER_H_
#define ADDRIX_TOOLS_DB_CHECKPOINTER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tools/db/write_gate.h"

struct sqlite3;

namespace db {

// How large the write-ahead log may grow, and how long the checkpoint may
// hold writers to bring it back.
struct LogBounds {
  // A commit that leaves the log at this many pages (4 KiB each) asks for a
  // checkpoint: SQLite's own threshold.
  int ask_pages = 1000;
  // The log file's size once it has been copied back and restarted
  // (SQLite's journal_size_limit on every connection).
  int64_t limit_bytes = int64_t{4} << 20;
  // Past this size the checkpoint holds writers back to restart the log.
  int64_t restart_bytes = int64_t{16} << 20;
  // A log that a reader keeps past this size is worth a warning (one, until
  // it is back under the limit).
  int64_t warn_bytes = int64_t{64} << 20;
  // How long a held-back restart waits for readers to leave the log.
  std::chrono::milliseconds reader_wait{500};
  // How long it waits for the writes under way to end before it gives up
  // until the next try.
  std::chrono::milliseconds drain_wait{10000};
};

// The thread that copies the write-ahead log back into the database file
// (checkpoints it), on a connection of its own, so that no commit waits for
// the copy.
//
// A commit that leaves the log long asks (OnCommit, SQLite's WAL hook, on
// the committing thread). The thread then copies what it can without
// holding anyone (a passive checkpoint). Once everything is copied, the log
// is restarted and its file truncated, which SQLite allows only while no
// writer appends and no reader reads from the log:
// - at once, when nobody is in the way at that moment;
// - otherwise, once the log is past restart_bytes, by closing the write
//   gate: the writes under way end, new ones wait for the tail's copy and
//   for the readers (reader_wait at most) to leave the log. A restart that
//   readers refuse, or whose drain times out, is tried this way again only
//   after 1, 2, 4, then every 8 s, so a reader that stays (a backup tool, an
//   open sqlite3 shell) or a very long write costs other writers little.
// So under any load the log stays near restart_bytes plus what commits
// while the writes under way end. While it is over limit_bytes the thread
// also tries again on its own every 1 to 4 s, so a log shrinks after its
// readers let go even when nothing more is written.
class Checkpointer {
 public:
  Checkpointer(std::string wal_path, const LogBounds& bounds, WriteGate& gate, sqlite3* conn);
  ~Checkpointer();

  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Asks for a checkpoint now (at start, a log left by an earlier process).
  void Ask();
  // The connection of a new database file at the same path; the old one is
  // closed by the thread.
  void Adopt(sqlite3* conn);

  // SQLite's WAL hook of a pool connection (sqlite3_wal_hook); it replaces
  // the checkpoint SQLite would otherwise run inside the commit.
  static int OnCommit(void* self, sqlite3*, const char*, int log_pages);

 private:
  void Run();
  // One checkpoint on `conn`; true when the log's file is within the limit
  // afterwards.
  bool Checkpoint(sqlite3* conn);
  // Closes the write gate and waits for the writes under way to end, copying
  // what they commit meanwhile; false (the gate open again) after
  // drain_wait. On true the caller opens the gate.
  bool Drain(sqlite3* conn);
  // A truncating checkpoint that waits up to `wait` for writers and readers.
  int Truncate(sqlite3* conn, std::chrono::milliseconds wait);
  int64_t LogBytes() const;
  static int Busy(void* self, int count);

  const std::string wal_path_;
  const LogBounds bounds_;
  WriteGate& gate_;

  std::mutex mu_;
  std::condition_variable cv_;
  sqlite3* conn_;              // guarded by mu_; used by thread_ outside it
  sqlite3* adopted_ = nullptr;  // guarded by mu_: replaces conn_ before the next run
  bool asked_ = false;         // guarded by mu_
  bool stopping_ = false;      // guarded by mu_

  // Used by thread_ alone.
  std::chrono::steady_clock::time_point busy_deadline_;
  std::chrono::steady_clock::time_point next_held_restart_;  // no held-back restart before
  std::chrono::seconds held_restart_backoff_{0};             // 0 after a restart that worked
  bool held_ = false;          // the last held-back restart was refused by readers
  bool warned_ = false;        // a warning stands for the current stay over the limit
  std::string last_error_;     // the last failure logged, so a repeat is not

  std::thread thread_;  // last: starts once the fields above are set
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_CHECKPOINTER_H_
