// How the database follows the file at its path.
//
// The database is the file at the path. Its user may move it away, remove
// it (or its folder), or put another file in its place while the service
// runs, at rest or busy. SQLite goes on with the file it has open, and finds
// a file's log and index by path. So:
// - A file that left is noticed at once by the path watch; otherwise by the
//   next connection taken (each is checked against the path) or the next
//   write (checked after its commit, and then failed).
// - The file that left takes its log and index off the path before anything
//   opens the path again: the log is renamed aside in one step
//   (set_aside_log.h), so that a kill at any moment leaves the path with no
//   log of that file, and the index is removed. Then the log is copied back
//   into its file, wherever that now is, through the file's spare
//   connection, and removed: a file moved away keeps every write
//   acknowledged into it. A log that cannot all be copied back at once (a
//   reader of that file keeps it) is tried again, kept and named until it is.
//   A removed file's log is removed with it.
// - The next file is opened when next needed: the file at the path as it is
//   (with the migration run), or a new one, its folder too, where there is
//   none; a new one only once come_back_wait has passed since a file moved
//   away, which may come back (then it is the same file, opened again).
// - A file that left is opened again only once none of its connections is
//   open in the process (OpenHere): SQLite shares one log index among a
//   process's connections to one inode, whatever the path, and theirs is
//   paired with the log set aside.
// - Before a file opened reads anything, the log at the path is claimed for
//   it (log_owner.h): a log there that belongs to another file (one that left
//   just before a crash) is put beside that file or set aside, never read
//   into this one; and this file is recorded, durably, as the log's owner.
// - A connection opens, and finds its log, only while no switch runs (a
//   shared lock that a switch takes exclusively) and only when the file it
//   opened is the current one, checked before it reads.
//
// Invariants: while file_ is set, file_->held is the file that its
// connections have open, the log and index at the path (file_->wal,
// file_->shm) are its own, and the owner record names it. No file in gone_
// is opened while the process has it open. A set-aside log is removed only once all of it is
// copied back, and never overwritten.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include "tools/db/database.h"
#include "tools/db/folder.h"
#include "tools/db/log_owner.h"
#include "tools/db/set_aside_log.h"

namespace db {
namespace {

// How long copying back a log waits for the readers and writers of its file
// in the way: in a switch (which holds new connections back meanwhile), at
// the close, and at each later try.
constexpr int kSwitchWaitMs = 1000;
constexpr int kCloseWaitMs = 1000;
constexpr int kRetryWaitMs = 100;
// Pauses between the tries of a kept log: from the first to the last,
// doubling.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLastRetry{8000};

// Copies all of `conn`'s log back into its file and empties it: true when
// done.
bool CopyBack(sqlite3* conn, int wait_ms) {
  sqlite3_busy_timeout(conn, wait_ms);
  return sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
}

// Removes `path` if it is still the file `id`.
void RemoveIfSame(const std::string& path, std::optional<FileId> id) {
  if (id && IdOf(path) == id) ::unlink(path.c_str());
}

uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const uint64_t n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

}  // namespace

util::Status Database::OpenCurrentConnection(Conn* out, bool* gone) {
  std::shared_lock<std::shared_mutex> lock(switch_mu_);
  return OpenCurrentConnectionLocked(out, gone);
}

util::Status Database::OpenCurrentConnectionLocked(Conn* out, bool* gone) {
  out->generation = pool_.generation();
  *gone = !file_;
  if (*gone) return util::Status::Error("database file " + path_ + " is not open");
  sqlite3* conn = nullptr;
  util::Status s = OpenConnection(/*create=*/false, &conn);
  if (!s.ok()) {
    *gone = !IdOf(path_);  // else the file is there and something else failed
    return s;
  }
  // The file the connection opened is the one at the path (checked on the
  // connection itself), which is the current one; else its log at the path
  // may be another file's.
  if (Moved(conn) || !file_->held.IsAt(path_)) {
    sqlite3_close_v2(conn);
    *gone = true;
    return util::Status::Error("database file " + path_ + " was replaced");
  }
  s = OpenLog(conn);
  if (!s.ok()) {
    sqlite3_close_v2(conn);
    return s;
  }
  out->db = conn;
  return util::Status();
}

util::Status Database::SwitchFiles(sqlite3* old) {
  sqlite3_close_v2(old);  // idle, of a file that left (or of an earlier one)
  std::unique_lock<std::shared_mutex> lock(switch_mu_);
  // Another thread switched already, or the file is back in place.
  if (file_ && file_->held.IsAt(path_)) return util::Status();
  if (file_) {
    if (util::Status s = LeaveCurrent(); !s.ok()) return s;
  }
  return OpenCurrent();
}

util::Status Database::OpenCurrent() {
  const std::string folder = std::filesystem::path(path_).parent_path().string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (util::Status s = MakeFolder(folder); !s.ok()) return s;
    const std::optional<FileId> there = IdOf(path_);
    if (!there && moved_away_at_ && std::chrono::steady_clock::now() < *moved_away_at_ + options_.come_back_wait) {
      // A file moved away may be on its way back (`mv data.db x; mv x
      // data.db`): a new file written now would be lost under it.
      return util::Status::Unavailable("database file " + path_ +
                                       " was moved away a moment ago; a new one is made if it does not come back");
    }
    if (there && std::count(gone_.begin(), gone_.end(), *there) != 0 && OpenHere(*there)) {
      // A file that left and came back while connections of it are still
      // open (a kept log's, or a request's): opened again beside them, it
      // would share their log index with another log.
      if (watch_) watch_->Nudge();
      return util::Status::Unavailable("database file " + path_ +
                                       " came back while connections of it from before are open; it is opened "
                                       "again once they are closed");
    }
    sqlite3* conn = nullptr;
    if (util::Status s = OpenConnection(/*create=*/true, &conn); !s.ok()) return s;
    HeldFile held = HeldFile::At(path_);
    // The file opened is the one looked at above: a file made now is empty,
    // so none came back in between.
    if (!held.held() || Moved(conn) || (there ? held.id() != *there : SizeOf(path_) != 0)) {
      sqlite3_close_v2(conn);
      continue;
    }
    // Before the file reads or writes anything: the log at the path is its
    // own, and recorded so.
    util::Status s = ClaimLog(path_, held.id());
    if (s.ok()) s = PrepareFile(conn);
    if (!s.ok()) {
      sqlite3_close_v2(conn);
      return s;
    }
    if (std::count(gone_.begin(), gone_.end(), held.id()) != 0) {
      SPDLOG_WARN("database file {} came back: going on with it, with all that was written to it", path_);
      gone_.erase(std::remove(gone_.begin(), gone_.end(), held.id()), gone_.end());
    }
    moved_away_at_.reset();
    file_ = CurrentFile{std::move(held), IdOf(path_ + "-wal"), IdOf(path_ + "-shm"), conn};
    if (watch_) watch_->Rearm();  // the folder may be new
    // The path may have changed while the file was prepared.
    if (!Moved(file_->spare) && file_->held.IsAt(path_)) {
      Conn checkpointer;
      bool gone = false;
      s = OpenCurrentConnectionLocked(&checkpointer, &gone);
      if (s.ok()) {
        file_->read_only = sqlite3_db_readonly(file_->spare, "main") == 1 ||
                           sqlite3_db_readonly(checkpointer.db, "main") == 1;
        checkpointer_->Adopt(checkpointer.db);
        if (file_->read_only && watch_) watch_->Nudge();
        return s;
      }
      if (!gone) {  // the file stays at the path with its log: nothing to set aside
        sqlite3_close_v2(file_->spare);
        file_.reset();
        return s;
      }
    }
    // The file opened left the path meanwhile: it leaves as any file does.
    if (util::Status left = LeaveCurrent(); !left.ok()) return left;
  }
  return util::Status::Error("database file " + path_ + " keeps changing while it is opened");
}

util::Status Database::LeaveCurrent() {
  // First the log, in one step: a kill at any moment leaves the path with
  // no log of this file. The index alone is rebuilt from the log found. A
  // removed file's log goes with it (nothing could read it back), leaving
  // no new name in a folder that may be being removed.
  const bool removed = file_->held.Removed();
  const std::string wal = path_ + "-wal";
  std::string aside;
  if (removed) {
    RemoveIfSame(wal, file_->wal);
  } else if (file_->wal && IdOf(wal) == file_->wal) {
    util::StatusOr<std::string> renamed = SetAsideLog(wal);
    if (!renamed.ok()) {  // the file stays current: the next file must not meet its log
      SPDLOG_ERROR("database file {} left while open, and its log cannot leave the path: {}", path_,
                   renamed.status().message());
      return renamed.status();
    }
    aside = *renamed;
    // Where the file went, for a log that a crash leaves aside.
    static_cast<void>(WriteLogOwner(aside + ".owner", LogOwner{file_->held.id(), file_->held.PathNow()}));
  }
  RemoveIfSame(path_ + "-shm", file_->shm);
  // No connection of the file that left is pooled again, and none opens
  // before the next file is current.
  for (sqlite3* c : pool_.NextGeneration()) sqlite3_close_v2(c);
  checkpointer_->Adopt(nullptr);
  CurrentFile left = std::move(*file_);
  file_.reset();

  // Its connections still reach the log, and copy it back into the file
  // wherever that now is.
  const bool copied = !removed && CopyBack(left.spare, kSwitchWaitMs);
  std::string log_fate;
  if (copied || aside.empty()) {
    RemoveIfSame(aside, left.wal);
    ::unlink((aside + ".owner").c_str());
    sqlite3_close_v2(left.spare);
  } else {
    log_fate = "; its log, not all copied back into it yet, is kept as " + aside + " until it is";
    std::lock_guard<std::mutex> lock(left_mu_);
    left_.push_back({left.spare, aside, left.wal});
    retry_pause_ = std::chrono::milliseconds(0);
    if (watch_) watch_->Nudge();
  }

  // Moved away and back already: the same file, opened again when next needed.
  const bool back = left.held.IsAt(path_);
  const bool replaced = !back && IdOf(path_).has_value();
  const std::string now_at = left.held.PathNow();
  // A file moved away may come back: it is then the same file, and for a
  // moment no new one is made in its place.
  moved_away_at_.reset();
  if (!removed && std::count(gone_.begin(), gone_.end(), left.held.id()) == 0) gone_.push_back(left.held.id());
  if (!removed && !replaced && !back) moved_away_at_ = std::chrono::steady_clock::now();
  const std::string next = replaced ? "going on with the file put in its place, as it is"
                                    : "a new file is made at that path when next needed";
  if (back) {
    SPDLOG_WARN("database file {} was moved away while open, and is back{}", path_, log_fate);
  } else if (removed) {
    SPDLOG_ERROR("database file {} was {} while open: {}; writes into the old file since were not kept{}", path_,
                 replaced ? "replaced" : "removed", next, log_fate);
  } else if (replaced) {
    SPDLOG_ERROR("database file {} was replaced while open: {}; the old file{} keeps what was written to it{}", path_,
                 next, now_at.empty() ? "" : ", now " + now_at + ",", log_fate);
  } else {
    SPDLOG_ERROR("database file {} was moved {} while open: it keeps what was written to it{}; {}", path_,
                 now_at.empty() ? "away" : "to " + now_at, log_fate, next);
  }
  return util::Status();
}

std::chrono::milliseconds Database::OnPathChange() {
  bool settled = true;
  {
    std::unique_lock<std::shared_mutex> lock(switch_mu_);
    if (file_ && !file_->held.IsAt(path_)) settled = LeaveCurrent().ok();
    if (file_ && file_->read_only) settled = ReopenReadOnly() && settled;
  }
  std::lock_guard<std::mutex> lock(left_mu_);
  settled = CopyBackLeftFiles(kRetryWaitMs) && settled;
  retry_pause_ = settled ? std::chrono::milliseconds(0) : std::clamp(retry_pause_ * 2, kFirstRetry, kLastRetry);
  return retry_pause_;
}

bool Database::ReopenReadOnly() {
  Conn spare, checkpointer;
  bool gone = false;
  const bool opened = OpenCurrentConnectionLocked(&spare, &gone).ok() && OpenCurrentConnectionLocked(&checkpointer, &gone).ok();
  if (!opened || sqlite3_db_readonly(spare.db, "main") == 1 || sqlite3_db_readonly(checkpointer.db, "main") == 1) {
    sqlite3_close_v2(spare.db);
    sqlite3_close_v2(checkpointer.db);
    return false;
  }
  sqlite3_close_v2(std::exchange(file_->spare, spare.db));
  checkpointer_->Adopt(checkpointer.db);
  file_->read_only = false;
  SPDLOG_INFO("database file {} can be written again", path_);
  return true;
}

bool Database::CopyBackLeftFiles(int wait_ms) {
  for (auto it = left_.begin(); it != left_.end();) {
    if (!CopyBack(it->conn, wait_ms)) {
      ++it;
      continue;
    }
    RemoveIfSame(it->aside, it->aside_id);
    ::unlink((it->aside + ".owner").c_str());
    sqlite3_close_v2(it->conn);
    SPDLOG_INFO("the log kept as {} is copied back into its file and removed", it->aside);
    it = left_.erase(it);
  }
  return left_.empty();
}

util::Status Database::Close() {
  closed_ = true;
  watch_.reset();  // nothing switches from here on
  util::Status result;
  {
    std::unique_lock<std::shared_mutex> lock(switch_mu_);
    // A file that left since it was last looked at: its log must not stay
    // at the path, where the next start would read the file there through it.
    if (file_ && !file_->held.IsAt(path_)) {
      if (util::Status s = LeaveCurrent(); !s.ok()) {
        result = util::Status::Error("database file " + path_ + " left while open, and its log " + path_ +
                                     "-wal cannot leave the path (" + s.message() +
                                     "): the next start sets it aside, as it belongs to another file");
      }
    }
    for (sqlite3* c : pool_.NextGeneration()) sqlite3_close_v2(c);
    checkpointer_.reset();
    if (file_) {
      // The file's last connection: SQLite removes the log and index as it
      // closes, once all of the log is in the file.
      sqlite3* last = file_->spare;
      const bool copied = CopyBack(last, kCloseWaitMs);
      const std::string error = copied ? "" : sqlite3_errmsg(last);
      if (file_->held.IsAt(path_)) {
        int persist = 0;
        sqlite3_file_control(last, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
      }
      sqlite3_close_v2(last);
      file_.reset();
      const std::string wal = path_ + "-wal";
      if (SizeOf(wal) > 0 && result.ok()) {
        result = util::Status::Error("the write-ahead log " + wal + " could not be copied back into " + path_ +
                                     (error.empty() ? "" : " (" + error + ")") +
                                     ": it stays beside the file and holds writes that are not in it; keep the "
                                     "two together (move or copy both)");
      }
    }
  }
  std::lock_guard<std::mutex> lock(left_mu_);
  CopyBackLeftFiles(kCloseWaitMs);
  for (const LeftFile& l : left_) {
    sqlite3_close_v2(l.conn);  // the last of its file: SQLite copies back what it can
    if (SizeOf(l.aside) == 0) {
      RemoveIfSame(l.aside, l.aside_id);
      ::unlink((l.aside + ".owner").c_str());
      continue;
    }
    const std::string kept = l.aside + " is kept: " + DescribeSetAsideLog(l.aside, path_) +
                             ", which may not all be in that file";
    if (result.ok()) {
      result = util::Status::Error(kept);
    } else {
      SPDLOG_ERROR("{}", kept);
    }
  }
  left_.clear();
  return result;
}

void Database::ReportSetAsideLogs() const {
  for (const std::string& aside : SetAsideLogsOf(path_)) {
    if (SizeOf(aside) == 0) {  // holds nothing: a kill came after its copy-back
      ::unlink(aside.c_str());
      ::unlink((aside + ".owner").c_str());
      continue;
    }
    SPDLOG_WARN("{} is kept: {}, which may not all be in that file; the README says how to read it back into it",
                aside, DescribeSetAsideLog(aside, path_));
  }
}

}  // namespace db
