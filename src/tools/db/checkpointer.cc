#include "tools/db/checkpointer.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <spdlog/spdlog.h>

namespace db {
namespace {

using Clock = std::chrono::steady_clock;

// Tries on the thread's own: after 1 s, then twice as long each time.
constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLastRetry{4};
// How often a drain copies what the writes under way commit.
constexpr std::chrono::milliseconds kDrainStep{20};
// The longest pause between held-back restarts that readers refused.
constexpr std::chrono::seconds kLastHeldRestart{8};

double MiB(int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

Checkpointer::Checkpointer(std::string wal_path, const LogBounds& bounds, WriteGate& gate, sqlite3* conn)
    : wal_path_(std::move(wal_path)), bounds_(bounds), gate_(gate), conn_(conn), thread_([this] { Run(); }) {
  sqlite3_busy_handler(conn, &Checkpointer::Busy, this);
}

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
  sqlite3_busy_handler(conn, &Checkpointer::Busy, this);
  {
    std::lock_guard<std::mutex> lock(mu_);
    sqlite3_close_v2(std::exchange(adopted_, conn));
    asked_ = true;
  }
  cv_.notify_one();
}

int Checkpointer::OnCommit(void* self, sqlite3*, const char*, int log_pages) {
  auto* c = static_cast<Checkpointer*>(self);
  if (log_pages >= c->bounds_.ask_pages) c->Ask();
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
  std::chrono::seconds retry{0};  // 0: no retry pending
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    const auto woken = [this] { return stopping_ || asked_; };
    if (retry.count() == 0) {
      cv_.wait(lock, woken);
    } else {
      cv_.wait_for(lock, retry, woken);
    }
    if (stopping_) return;
    asked_ = false;
    if (adopted_) {
      sqlite3_close_v2(conn_);
      conn_ = std::exchange(adopted_, nullptr);
    }
    sqlite3* conn = conn_;
    lock.unlock();
    const bool within = Checkpoint(conn);
    lock.lock();
    retry = within ? std::chrono::seconds(0) : std::clamp(retry * 2, kFirstRetry, kLastRetry);
  }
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

bool Checkpointer::Checkpoint(sqlite3* conn) {
  int log = 0, copied = 0;
  int rc = sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  bool restarted = false;
  if (rc == SQLITE_OK && copied == log && (log > 0 || LogBytes() > bounds_.limit_bytes)) {
    rc = Truncate(conn, std::chrono::milliseconds(0));
    restarted = rc == SQLITE_OK;
  }
  // Writes keep coming, or readers keep reading from the log (under load
  // some reader nearly always reads the state before the last commit): hold
  // new writes back. A long write under way is waited for only up to
  // drain_wait; it ends, and its commit asks again.
  // A drain that times out held writers back for nothing, as readers that
  // refuse do: either waits before the next held-back restart.
  if (!restarted && (rc == SQLITE_OK || rc == SQLITE_BUSY) && LogBytes() > bounds_.restart_bytes &&
      Clock::now() >= next_held_restart_) {
    const bool drained = Drain(conn);
    if (drained) {
      rc = Truncate(conn, bounds_.reader_wait);
      gate_.Open();
      held_ = rc == SQLITE_BUSY;
    }
    held_restart_backoff_ = drained && !held_
                                ? std::chrono::seconds(0)
                                : std::clamp(held_restart_backoff_ * 2, kFirstRetry, kLastHeldRestart);
    next_held_restart_ = Clock::now() + held_restart_backoff_;
  }
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
    const std::string error = sqlite3_errmsg(conn);
    if (error != last_error_) SPDLOG_WARN("checkpoint of {} failed: {}", wal_path_, error);
    last_error_ = error;
  } else {
    last_error_.clear();
  }

  const int64_t bytes = LogBytes();
  if (bytes <= bounds_.limit_bytes) {
    held_ = false;
    if (warned_) SPDLOG_INFO("the write-ahead log {} is back to {:.1f} MiB", wal_path_, MiB(bytes));
    warned_ = false;
    return true;
  }
  if (held_ && !warned_ && bytes > bounds_.warn_bytes) {
    warned_ = true;
    SPDLOG_WARN("the write-ahead log {} stays at {:.1f} MiB: readers keep it in use (a backup tool, an open "
                "sqlite3 shell?); it is copied back and shrunk once they let go",
                wal_path_, MiB(bytes));
  }
  return false;
}

}  // namespace db
