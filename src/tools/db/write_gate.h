#ifndef ADDRIX_TOOLS_DB_WRITE_GATE_H_
#define ADDRIX_TOOLS_DB_WRITE_GATE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace db {

// A gate that the service's writes pass through, which the checkpoint
// closes for the moment it restarts the write-ahead log. SQLite gives its
// write lock to whoever asks at the right instant; a checkpoint waiting in
// its busy handler almost never finds the lock free between back-to-back
// transactions, so it holds the gate instead: new writes wait, the ones
// inside finish, and the lock is free.
//
// Inside, the writes take turns. SQLite lets one writer in at a time and has
// the others poll for its lock, each on a connection of its own (one
// connection a waiting writer, each poll sleeping up to 100 ms); here they
// wait for their turn before they take a connection. A write made on
// the thread whose turn it is (a write outside the open transaction, from
// its body) takes no turn of its own: SQLite refuses it after its busy
// timeout, as it would without turns.
//
// Invariants: while closed_, no new Pass is made; a Pass made before stays
// until its write ends. At most one Pass holds the turn.
class WriteGate {
 public:
  // One write, from before its first statement to after its commit.
  class Pass {
   public:
    explicit Pass(WriteGate& gate) : gate_(gate), turn_(gate_.Enter()) {}
    ~Pass() { gate_.Leave(turn_); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    WriteGate& gate_;
    const bool turn_;  // this pass holds the turn (not one nested in it)
  };

  // Closes the gate: new writes wait until Open.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }

  // Waits up to `timeout` for the writes inside to end; true when none is.
  bool WaitEmpty(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return inside_ == 0; });
  }

  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = false;
    }
    cv_.notify_all();
  }

 private:
  // True when the caller now holds the turn.
  bool Enter() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !closed_; });
    ++inside_;
    const std::thread::id self = std::this_thread::get_id();
    if (turn_ == self) return false;
    turn_cv_.wait(lock, [this] { return turn_ == std::thread::id(); });
    turn_ = self;
    return true;
  }
  void Leave(bool turn) {
    std::lock_guard<std::mutex> lock(mu_);
    if (turn) {
      turn_ = std::thread::id();
      turn_cv_.notify_one();
    }
    if (--inside_ == 0 && closed_) cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;       // the gate opened, or the last write inside left
  std::condition_variable turn_cv_;  // the turn is free
  int inside_ = 0;                   // guarded by mu_: passes made, waiting for their turn or not
  bool closed_ = false;              // guarded by mu_
  std::thread::id turn_;             // guarded by mu_: the thread whose write runs; none when free
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_WRITE_GATE_H_
