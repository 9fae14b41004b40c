#include "tools/db/checkpointer.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

namespace db {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds on the thread's own: after 1 s, then twice as long each time.
constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLastRetry{4};
// How often a drain copies what the writes under way commit.
constexpr std::chrono::milliseconds kDrainStep{20};
// The longest pause between held-back restarts that failed.
constexpr std::chrono::seconds kLastHeldRestart{8};

double MiB(int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Whether a checkpoint's result is a failure worth reporting.
bool IsFailure(int rc) { return rc != SQLITE_OK && rc != SQLITE_BUSY; }

}  // namespace

void Checkpointer::Backoff::Worked() {
  pause_ = std::chrono::seconds(0);
  next_ = Clock::now();
}

void Checkpointer::Backoff::Failed() {
  pause_ = std::clamp(pause_ * 2, first_, last_);
  next_ = Clock::now() + pause_;
}

bool Checkpointer::Backoff::Due() const { return Clock::now() >= next_; }

Checkpointer::Checkpointer(std::string wal_path, const LogBounds& bounds, WriteGate& gate)
    : wal_path_(std::move(wal_path)),
      bounds_(bounds),
      gate_(gate),
      held_restart_(kFirstRetry, kLastHeldRestart),
      thread_([this] { Run(); }) {}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  thread_.join();
  sqlite3_close_v2(adopted_);
  sqlite3_close_v2(conn_);  // the last connection checkpoints what is left
}

void Checkpointer::Ask() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    asked_ = true;
  }
  cv_.notify_one();
}

void Checkpointer::Adopt(sqlite3* conn) {
  if (conn) sqlite3_busy_handler(conn, &Checkpointer::Busy, this);
  {
    std::lock_guard<std::mutex> lock(mu_);
    sqlite3_close_v2(std::exchange(adopted_, conn));
    adopting_ = true;
    asked_ = conn != nullptr;
  }
  cv_.notify_one();
}

void Checkpointer::TakeAdopted() {
  if (!adopting_) return;
  sqlite3_close_v2(std::exchange(conn_, std::exchange(adopted_, nullptr)));
  adopting_ = false;
}

int Checkpointer::OnCommit(void* self, sqlite3*, const char*, int log_pages) {
  auto* c = static_cast<Checkpointer*>(self);
  c->last_commit_ns_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  const bool arms = !c->rest_armed_.exchange(true);
  if (log_pages >= c->bounds_.ask_pages) {
    c->Ask();
  } else if (arms) {
    // The thread sets its wake-up by the rest; under mu_, so that it cannot
    // miss this between reading the arming and waiting.
    std::lock_guard<std::mutex> lock(c->mu_);
    c->cv_.notify_one();
  }
  return SQLITE_OK;
}

int Checkpointer::Busy(void* self, int) {
  auto* c = static_cast<Checkpointer*>(self);
  if (Clock::now() >= c->busy_deadline_) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

int64_t Checkpointer::LogBytes() const {
  struct stat st {};
  return ::stat(wal_path_.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void Checkpointer::Run() {
  // While the log stays over limit_bytes, or at rest is not empty yet,
  // rounds also come on their own.
  Backoff retry(kFirstRetry, kLastRetry);
  bool at_rest = false;
  while (sqlite3* conn = Await(retry.pause(), &at_rest)) {
    if (Checkpoint(conn, at_rest)) {
      retry.Worked();
    } else {
      retry.Failed();
    }
  }
}

sqlite3* Checkpointer::Await(std::chrono::seconds pause, bool* at_rest) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto paused_until = Clock::now() + pause;
  while (true) {
    if (stopping_) return nullptr;
    TakeAdopted();
    const auto now = Clock::now();
    const bool armed = rest_armed_.load();
    const auto rested_at =
        Clock::time_point(Clock::duration(last_commit_ns_.load(std::memory_order_relaxed))) + bounds_.rest;
    const bool rested = armed && now >= rested_at;
    if (conn_ && (asked_ || rested || (pause.count() > 0 && now >= paused_until))) {
      asked_ = false;
      // Unarmed: nothing was committed since the last round at rest.
      *at_rest = rested || !armed;
      if (rested) rest_armed_ = false;
      return conn_;
    }
    // Without a connection only Adopt or the stop wakes the thread.
    std::optional<Clock::time_point> wake;
    if (conn_ && pause.count() > 0) wake = paused_until;
    if (conn_ && armed) wake = wake ? std::min(*wake, rested_at) : rested_at;
    if (wake) {
      cv_.wait_until(lock, *wake);
    } else {
      cv_.wait(lock);
    }
  }
}

bool Checkpointer::Checkpoint(sqlite3* conn, bool at_rest) {
  bool restartable = false;
  int rc = Copy(conn, at_rest ? 0 : bounds_.limit_bytes, &restartable);
  rc = Restart(conn, rc, restartable);
  return Report(conn, rc) && (!at_rest || LogBytes() == 0);
}

int Checkpointer::Copy(sqlite3* conn, int64_t keep, bool* restartable) {
  int log = 0, copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  *restartable = rc == SQLITE_OK && copied == log && (log > 0 || LogBytes() > keep);
  return rc;
}

int Checkpointer::Restart(sqlite3* conn, int rc, bool restartable) {
  if (restartable) {
    rc = Truncate(conn, std::chrono::milliseconds(0));
    if (rc == SQLITE_OK) return rc;
  }
  // Writes keep coming, or readers keep reading from the log (under load
  // some reader nearly always reads the state before the last commit): hold
  // new writes back.
  if (IsFailure(rc) || LogBytes() <= bounds_.restart_bytes || !held_restart_.Due()) return rc;
  return HeldRestart(conn);
}

int Checkpointer::HeldRestart(sqlite3* conn) {
  // A long write under way is waited for only up to drain_wait; it ends,
  // and its commit asks again. A drain that timed out held writers back for
  // nothing, as readers that refuse do: either waits before the next try.
  if (!Drain(conn)) {
    held_restart_.Failed();
    return SQLITE_BUSY;
  }
  const int rc = Truncate(conn, bounds_.reader_wait);
  gate_.Open();
  stay_.refused = rc == SQLITE_BUSY;
  if (stay_.refused) {
    held_restart_.Failed();
  } else {
    held_restart_.Worked();  // a failure other than readers is reported, not waited out
  }
  return rc;
}

bool Checkpointer::Drain(sqlite3* conn) {
  gate_.Close();
  const auto give_up = Clock::now() + bounds_.drain_wait;
  // Meanwhile what the writes under way commit is copied as it comes, so
  // that little is left to copy once they have ended and writers wait.
  while (!gate_.WaitEmpty(kDrainStep)) {
    if (Clock::now() >= give_up) {
      gate_.Open();
      return false;
    }
    sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return true;
}

int Checkpointer::Truncate(sqlite3* conn, std::chrono::milliseconds wait) {
  busy_deadline_ = Clock::now() + wait;
  return sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

bool Checkpointer::Report(sqlite3* conn, int rc) {
  if (IsFailure(rc)) {
    const std::string error = sqlite3_errmsg(conn);
    if (error != last_error_) SPDLOG_WARN("checkpoint of {} failed: {}", wal_path_, error);
    last_error_ = error;
  } else {
    last_error_.clear();
  }

  const int64_t bytes = LogBytes();
  if (bytes <= bounds_.limit_bytes) {
    if (stay_.warned) SPDLOG_INFO("the write-ahead log {} is back to {:.1f} MiB", wal_path_, MiB(bytes));
    stay_ = Stay();
    return true;
  }
  if (stay_.refused && !stay_.warned && bytes > bounds_.warn_bytes) {
    stay_.warned = true;
    SPDLOG_WARN("the write-ahead log {} stays at {:.1f} MiB: readers keep it in use (a backup tool, an open "
                "sqlite3 shell?); it is copied back and shrunk once they let go",
                wal_path_, MiB(bytes));
  }
  return false;
}

}  // namespace db
