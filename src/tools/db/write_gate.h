#ifndef ADDRIX_TOOLS_DB_WRITE_GATE_H_
#define ADDRIX_TOOLS_DB_WRITE_GATE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace db {

// A gate that the service's writes pass through, which the checkpoint
// closes for the moment it restarts the write-ahead log. SQLite gives its
// write lock to whoever asks at the right instant; a checkpoint waiting in
// its busy handler almost never finds the lock free between back-to-back
// transactions, so it holds the gate instead: new writes wait, the ones
// inside finish, and the lock is free.
//
// Invariant: while closed_, no new Pass is made; a Pass made before stays
// until its write ends.
class WriteGate {
 public:
  // One write, from before its first statement to after its commit.
  class Pass {
   public:
    explicit Pass(WriteGate& gate) : gate_(gate) { gate_.Enter(); }
    ~Pass() { gate_.Leave(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    WriteGate& gate_;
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
  void Enter() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !closed_; });
    ++inside_;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--inside_ == 0 && closed_) cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;       // guarded by mu_
  bool closed_ = false;  // guarded by mu_
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_WRITE_GATE_H_
