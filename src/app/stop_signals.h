#ifndef ADDRIX_APP_STOP_SIGNALS_H_
#define ADDRIX_APP_STOP_SIGNALS_H_

#include <stop_token>
#include <thread>

namespace app {

// SIGTERM (a supervisor's stop) and SIGINT (Ctrl-C) as a request to stop,
// taken the safe way: no work runs in a signal handler. Made in main before
// any other thread starts, it blocks both signals in the calling thread, so
// that every thread started afterwards inherits the mask and none is ended
// by them, and a thread of its own takes them with sigwait, logs each and
// requests the stop through token(). Destruction ends that thread.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  std::stop_token token() const { return stop_.get_token(); }

 private:
  void Wait(const std::stop_token& ending);

  std::stop_source stop_;
  std::jthread waiter_;  // started by the constructor once the signals are blocked
};

}  // namespace app

#endif  // ADDRIX_APP_STOP_SIGNALS_H_
