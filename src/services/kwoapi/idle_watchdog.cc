/*
 * Runs the watch thread, which sleeps until the current bound and, if that has passed without a
 * newer one, cancels and ends.
 */
#include "services/kwoapi/idle_watchdog.h"

#include <utility>

namespace kwoapi {

IdleWatchdog::IdleWatchdog(std::function<void()> cancel, std::chrono::milliseconds idle)
    : cancel_(std::move(cancel)), idle_(idle), until_(Clock::now() + idle), thread_([this] { Watch(); }) {}

IdleWatchdog::~IdleWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void IdleWatchdog::Touch() {
  std::lock_guard<std::mutex> lock(mu_);
  until_ = Clock::now() + idle_;
}

bool IdleWatchdog::Fired() {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

void IdleWatchdog::Watch() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!done_) {
    if (Clock::now() >= until_) {
      fired_ = true;
      // Runs with mu_ held: a cancel that calls Touch or Fired would deadlock.
      cancel_();
      return;
    }
    // Touch does not wake this wait: with 300 ms idle and a Touch at 100, it wakes at 300, then
    // waits on to 400.
    cv_.wait_until(lock, until_);
  }
}

}  // namespace kwoapi
