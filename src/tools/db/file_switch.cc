#include "tools/db/file_switch.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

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

FileSwitch::FileSwitch(std::string path, std::chrono::milliseconds come_back_wait, const LogBounds& log,
                       WriteGate& gate, ConnectionPool& pool, PrepareFn prepare)
    : path_(std::move(path)),
      come_back_wait_(come_back_wait),
      log_limit_bytes_(log.limit_bytes),
      pool_(pool),
      prepare_(std::move(prepare)),
      checkpointer_(std::make_unique<Checkpointer>(path_ + "-wal", log, gate)) {}

util::Status FileSwitch::Open() {
  {
    std::unique_lock<std::shared_mutex> lock(switch_mu_);
    if (util::Status s = OpenCurrent(); !s.ok()) {
      // Nothing to copy back: the file is as SQLite left it.
      if (file_) sqlite3_close_v2(file_->spare);
      file_.reset();
      // Files that left while it opened: their logs stay aside, named at
      // the next start when not all copied back.
      std::lock_guard<std::mutex> left_lock(left_mu_);
      CopyBackLeftFiles(0);
      for (const LeftFile& l : left_) sqlite3_close_v2(l.conn);
      left_.clear();
      return s;
    }
  }
  ReportSetAsideLogs();
  watch_ = std::make_unique<PathWatch>(path_, [this] { return OnPathChange(); });
  watch_->Nudge();  // the file's own connections may have opened read-only
  checkpointer_->Ask();  // a log left by a process that was killed
  return util::Status();
}

util::Status FileSwitch::OpenConnection(bool create, sqlite3** out) {
  // The service never asks SQLite how much memory it holds; without that
  // count SQLite takes no process-wide lock for each of its allocations.
  // Only possible before SQLite's first use in the process; refused (and
  // nothing else changed) afterwards.
  static const int memstatus_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  static_cast<void>(memstatus_off);
  // NOMUTEX: a connection is used by one thread at a time. It is taken from
  // the pool under the pool's lock and held by one Lease (one statement or
  // transaction, run on the caller's thread) or by one prepared Statement
  // until that ends, then put back under that lock, which orders one user's
  // work before the next user's. So SQLite's own lock per call on the
  // connection guards nothing.
  sqlite3* conn = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path_.c_str(), &conn, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    sqlite3_close_v2(conn);
    return util::Status::Error(msg);
  }
  // The last connection of a file to close would otherwise remove the log
  // and index at the path, which by then may be another file's.
  int persist = 1;
  sqlite3_file_control(conn, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  sqlite3_busy_timeout(conn, 30000);
  // Once copied back and restarted, the log's file shrinks to this size.
  const std::string limit = "PRAGMA journal_size_limit=" + std::to_string(log_limit_bytes_);
  sqlite3_exec(conn, limit.c_str(), nullptr, nullptr, nullptr);
  sqlite3_wal_hook(conn, &Checkpointer::OnCommit, checkpointer_.get());
  *out = conn;
  return util::Status();
}

util::Status FileSwitch::OpenLog(sqlite3* conn) {
  if (sqlite3_exec(conn, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK) return util::Status();
  return util::Status::Error(sqlite3_errmsg(conn));
}

bool FileSwitch::Moved(sqlite3* conn) {
  int moved = 0;
  return sqlite3_file_control(conn, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

util::Status FileSwitch::Connect(sqlite3** out, uint64_t* generation, bool* gone) {
  std::shared_lock<std::shared_mutex> lock(switch_mu_);
  *generation = pool_.generation();
  return ConnectLocked(out, gone);
}

util::Status FileSwitch::ConnectLocked(sqlite3** out, bool* gone) {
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
  *out = conn;
  return util::Status();
}

util::Status FileSwitch::Switch(sqlite3* old) {
  sqlite3_close_v2(old);  // idle, of a file that left (or of an earlier one)
  std::unique_lock<std::shared_mutex> lock(switch_mu_);
  // Another thread switched already, or the file is back in place.
  if (file_ && file_->held.IsAt(path_)) return util::Status();
  if (file_) {
    if (util::Status s = LeaveCurrent(); !s.ok()) return s;
  }
  return OpenCurrent();
}

util::Status FileSwitch::OpenCurrent() {
  const std::string folder = std::filesystem::path(path_).parent_path().string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (util::Status s = MakeFolder(folder); !s.ok()) return s;
    const std::optional<FileId> there = IdOf(path_);
    if (!there && moved_away_at_ && std::chrono::steady_clock::now() < *moved_away_at_ + come_back_wait_) {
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
    if (s.ok()) s = prepare_(conn);
    if (s.ok()) s = OpenLog(conn);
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
      sqlite3* checkpointer = nullptr;
      bool gone = false;
      s = ConnectLocked(&checkpointer, &gone);
      if (s.ok()) {
        file_->read_only = sqlite3_db_readonly(file_->spare, "main") == 1 ||
                           sqlite3_db_readonly(checkpointer, "main") == 1;
        checkpointer_->Adopt(checkpointer);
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

util::Status FileSwitch::LeaveCurrent() {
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

std::chrono::milliseconds FileSwitch::OnPathChange() {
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

bool FileSwitch::ReopenReadOnly() {
  sqlite3* spare = nullptr;
  sqlite3* checkpointer = nullptr;
  bool gone = false;
  const bool opened = ConnectLocked(&spare, &gone).ok() && ConnectLocked(&checkpointer, &gone).ok();
  if (!opened || sqlite3_db_readonly(spare, "main") == 1 || sqlite3_db_readonly(checkpointer, "main") == 1) {
    sqlite3_close_v2(spare);
    sqlite3_close_v2(checkpointer);
    return false;
  }
  sqlite3_close_v2(std::exchange(file_->spare, spare));
  checkpointer_->Adopt(checkpointer);
  file_->read_only = false;
  SPDLOG_INFO("database file {} can be written again", path_);
  return true;
}

bool FileSwitch::CopyBackLeftFiles(int wait_ms) {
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

util::Status FileSwitch::Close() {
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

void FileSwitch::ReportSetAsideLogs() const {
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
