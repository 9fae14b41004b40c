#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <spdlog/spdlog.h>

namespace app {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::jthread([this](std::stop_token ending) { Wait(ending); });
}

StopSignals::~StopSignals() {
  // Wakes the waiter with a signal sent to it alone; it finds that it is
  // to end, and returns (the join is std::jthread's).
  waiter_.request_stop();
  pthread_kill(waiter_.native_handle(), SIGTERM);
}

void StopSignals::Wait(const std::stop_token& ending) {
  const sigset_t set = StopSet();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (ending.stop_requested()) return;
    SPDLOG_INFO("{} received: stopping", signal == SIGINT ? "SIGINT" : "SIGTERM");
    stop_.request_stop();
  }
}

}  // namespace app
