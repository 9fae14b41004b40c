#ifndef ADDRIX_SERVICES_KWOAPI_IDLE_WATCHDOG_H_
#define ADDRIX_SERVICES_KWOAPI_IDLE_WATCHDOG_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kwoapi {

// Calls `cancel` once, from a thread of its own, when `idle` has passed
// without a Touch (counted from construction until the first one). Fired()
// tells whether it did, so the caller can report the silence rather than
// the cancellation it caused. Destruction ends the watch.
class IdleWatchdog {
 public:
  // Idle time is measured on the monotonic clock. The wall clock steps (as
  // when NTP first syncs after boot): a step forward must not cut a stream
  // that is still talking, nor a step back stretch the bound of a silent one.
  using Clock = std::chrono::steady_clock;

  IdleWatchdog(std::function<void()> cancel, std::chrono::milliseconds idle);
  ~IdleWatchdog();
  IdleWatchdog(const IdleWatchdog&) = delete;
  IdleWatchdog& operator=(const IdleWatchdog&) = delete;

  // A message came: the wait starts again.
  void Touch();
  bool Fired();

 private:
  void Watch();

  const std::function<void()> cancel_;
  const std::chrono::milliseconds idle_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point until_;  // guarded by mu_
  bool done_ = false;        // guarded by mu_
  bool fired_ = false;       // guarded by mu_
  std::thread thread_;       // last: starts once the fields above are set
};

}  // namespace kwoapi

#endif  // ADDRIX_SERVICES_KWOAPI_IDLE_WATCHDOG_H_
