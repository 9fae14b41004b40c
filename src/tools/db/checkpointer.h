#ifndef ADDRIX_TOOLS_DB_CHECKPOINTER_H_
#define ADDRIX_TOOLS_DB_CHECKPOINTER_H_

#include <atomic>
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
  // Once no commit has come for this long, the log is copied back whole
  // and emptied: a file at rest stands alone, whatever is put at its path.
  std::chrono::milliseconds rest{1000};
};

// The thread that copies the write-ahead log back into the database file
// (checkpoints it), on a connection of its own, so that no commit waits for
// the copy.
//
// A commit that leaves the log long asks (OnCommit, SQLite's WAL hook, on
// the committing thread). Each round of the thread then takes three steps:
// - Copy: it copies what it can without holding anyone (a passive
//   checkpoint).
// - Restart: once everything is copied, the log is restarted and its file
//   truncated, which SQLite allows only while no writer appends and no
//   reader reads from the log:
//   - at once, when nobody is in the way at that moment;
//   - otherwise, once the log is past restart_bytes, by closing the write
//     gate: the writes under way end, new ones wait for the tail's copy and
//     for the readers (reader_wait at most) to leave the log. A restart
//     that readers refuse, or whose drain times out, is tried this way
//     again only after 1, 2, 4, then every 8 s, so a reader that stays (a
//     backup tool, an open sqlite3 shell) or a very long write costs other
//     writers little.
// - Report: a failure is logged once until a different one comes; a log
//   that readers keep past warn_bytes is warned about once, and its return
//   under limit_bytes said.
// So under any load the log stays near restart_bytes plus what commits
// while the writes under way end. While it is over limit_bytes the thread
// also starts a round on its own every 1 to 4 s, so a log shrinks after its
// readers let go even when nothing more is written.
//
// Once no commit has come for `rest`, a round copies the log back whole and
// empties its file (0 bytes), tried again every 1 to 4 s until it is: at
// rest the database file alone holds every write, so a file put in its
// place, or a crash, never meets a log that belongs to another file. Rounds
// come only when asked, at rest or after a failure: an idle database never
// wakes the thread.
class Checkpointer {
 public:
  // Starts the thread, with no connection until Adopt.
  Checkpointer(std::string wal_path, const LogBounds& bounds, WriteGate& gate);
  ~Checkpointer();

  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Asks for a checkpoint now (at start, a log left by an earlier process).
  void Ask();
  // Takes `conn`, a connection to the database file now at the path (in WAL
  // mode), or none (null) when that file left; the connection held before
  // is closed by the thread.
  void Adopt(sqlite3* conn);

  // SQLite's WAL hook of a pool connection (sqlite3_wal_hook); it replaces
  // the checkpoint SQLite would otherwise run inside the commit.
  static int OnCommit(void* self, sqlite3*, const char*, int log_pages);

 private:
  // Pauses between tries while they fail: none at first and after a try
  // that worked, then `first`, doubling up to `last`.
  class Backoff {
   public:
    Backoff(std::chrono::seconds first, std::chrono::seconds last) : first_(first), last_(last) {}
    void Worked();
    void Failed();
    // The pause after the last try; zero: none.
    std::chrono::seconds pause() const { return pause_; }
    // Whether the pause after the last try has passed.
    bool Due() const;

   private:
    const std::chrono::seconds first_, last_;
    std::chrono::seconds pause_{0};
    std::chrono::steady_clock::time_point next_;  // the last try plus pause_
  };

  // What the thread learns of the log while it stays over limit_bytes; a
  // new stay starts from the defaults.
  struct Stay {
    bool refused = false;  // readers refused the last held-back restart
    bool warned = false;   // the warning is logged
  };

  void Run();
  // Waits until asked, until `pause` (unless zero) has passed, or until the
  // database has rested; the connection to checkpoint, null once stopping.
  // `*at_rest`: no commit came since the last round at rest, so the log is
  // to be emptied.
  sqlite3* Await(std::chrono::seconds pause, bool* at_rest);
  // Takes the connection adopted last, closing the one held; mu_ held.
  void TakeAdopted();
  // One round: Copy, Restart, Report. True when the log's file is within
  // limit_bytes afterwards, and empty when `at_rest`.
  bool Checkpoint(sqlite3* conn, bool at_rest);

  // The steps each return SQLite's result of the last checkpoint they made;
  // SQLITE_BUSY (someone was in the way, or a drain timed out) is not a
  // failure.
  // A passive checkpoint; `*restartable` tells whether all of the log is
  // copied and there is something to restart (frames in the log, or its
  // file over `keep` bytes).
  int Copy(sqlite3* conn, int64_t keep, bool* restartable);
  // Restarts the log at once when `restartable` and nobody is in the way;
  // failing that (`rc` not a failure), holds writers back for it when the
  // log is past restart_bytes and held_restart_ is due.
  int Restart(sqlite3* conn, int rc, bool restartable);
  // Drain, then a restart that gives readers reader_wait; the gate is open
  // again when it returns. Any outcome but a drain that timed out or
  // readers that refused resets held_restart_.
  int HeldRestart(sqlite3* conn);
  // Closes the write gate and waits for the writes under way to end, copying
  // what they commit meanwhile; false (the gate open again) after
  // drain_wait. On true the caller opens the gate.
  bool Drain(sqlite3* conn);
  // A truncating checkpoint that waits up to `wait` for writers and readers.
  int Truncate(sqlite3* conn, std::chrono::milliseconds wait);
  // Logs a failure unless it repeats the last; true when the log's file is
  // within limit_bytes, which ends the stay.
  bool Report(sqlite3* conn, int rc);

  int64_t LogBytes() const;
  static int Busy(void* self, int count);

  const std::string wal_path_;
  const LogBounds bounds_;
  WriteGate& gate_;

  std::mutex mu_;
  std::condition_variable cv_;
  sqlite3* conn_ = nullptr;     // guarded by mu_; written by thread_ alone, which uses it outside mu_
  sqlite3* adopted_ = nullptr;  // guarded by mu_: replaces conn_ before the next round when adopting_
  bool adopting_ = false;       // guarded by mu_
  bool asked_ = false;          // guarded by mu_
  bool stopping_ = false;       // guarded by mu_
  // Set by each commit (OnCommit, on the committing threads): the database
  // is to be emptied once it has rested; a commit that arms it wakes the
  // thread. The thread disarms it when it starts a round at rest.
  std::atomic<bool> rest_armed_{false};
  std::atomic<int64_t> last_commit_ns_{0};  // steady clock

  // Used by thread_ alone (and by Busy, which runs on it). Invariants: the
  // write gate is closed only inside HeldRestart, so it is open between
  // rounds; only Truncate's checkpoints wait in Busy (passive ones never do).
  std::chrono::steady_clock::time_point busy_deadline_;  // set by Truncate before each use
  Backoff held_restart_;  // no held-back restart before it is due
  Stay stay_;             // reset by Report once the log is within limit_bytes
  std::string last_error_;  // the failure of the last round, logged once; empty after one that did not fail

  // Last: the thread runs only once every field above is set.
  std::thread thread_;
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_CHECKPOINTER_H_
