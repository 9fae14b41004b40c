#ifndef ADDRIX_TOOLS_DB_PATH_WATCH_H_
#define ADDRIX_TOOLS_DB_PATH_WATCH_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace db {

// Watches a file's name in its folder, so that a file moved or removed
// there is noticed at once, also when nothing else happens.
//
// The thread calls `check` when an entry of the file's name is made,
// removed or renamed in the folder, when the folder itself is removed or
// moved, and once the pause that `check` last returned has passed (zero:
// none). It waits on the kernel's notifications without a timeout
// otherwise, so at rest it costs nothing; writes to the file wake nothing.
//
// A removed folder can no longer be watched: Rearm watches the folder at
// the path again once it is made anew.
class PathWatch {
 public:
  using Check = std::function<std::chrono::milliseconds()>;
  // Starts watching; where the system refuses a watch, `check` runs only
  // after its pauses.
  PathWatch(std::string file, Check check);
  ~PathWatch();  // stops the thread; `check` no longer runs once it returns

  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  void Rearm();
  // Runs `check` soon, as for a change.
  void Nudge();

 private:
  void Run();

  const std::string file_;
  const std::string folder_;
  const std::string name_;
  const Check check_;
  const int notify_fd_;  // -1 when the system refuses
  const int wake_fd_;    // written by Nudge and the destructor; -1 when the system refuses
  std::atomic<bool> stopping_{false};
  std::atomic<bool> nudged_{false};  // set by Nudge, taken by the thread
  std::mutex mu_;
  int watch_ = -1;       // guarded by mu_
  std::thread thread_;   // last: starts once the fields above are set
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_PATH_WATCH_H_
