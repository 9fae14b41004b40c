// The idle watchdog of the contacts stream, on real time. The wall clock of
// this test program can be stepped, as NTP steps it when it first syncs after
// boot: clock_gettime is replaced below, for CLOCK_REALTIME only, by the
// kernel's clock plus an offset that a case sets.

#include "services/kwoapi/idle_watchdog.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::atomic<int64_t> wall_clock_step_ns{0};

}  // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
  const long rc = syscall(SYS_clock_gettime, id, ts);
  if (rc != 0 || id != CLOCK_REALTIME) return static_cast<int>(rc);
  constexpr int64_t kNanosPerSecond = 1000000000;
  const int64_t nanos = ts->tv_sec * kNanosPerSecond + ts->tv_nsec + wall_clock_step_ns.load();
  ts->tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
  ts->tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
  return 0;
}

namespace kwoapi {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Steps the wall clock by `step` from now on; the clock is back when the case ends.
void StepWallClock(seconds step) {
  const auto before = std::chrono::system_clock::now();
  wall_clock_step_ns += std::chrono::nanoseconds(step).count();
  const auto moved = std::chrono::system_clock::now() - before;
  ASSERT_LT(std::chrono::abs(moved - step), seconds(1)) << "the wall clock did not step";
}

struct Event {
  int at_ms;   // after the watch starts
  int step_s;     // 0: a message comes (Touch); else the wall clock steps by this many seconds
};

struct Case {
  const char* name;
  int idle_ms;
  std::vector<Event> events;
  int end_ms;  // the stream ends (the watchdog is destroyed)
  bool want_fired;
};

TEST(IdleWatchdog, FiresOnlyAfterItsBoundOfSilenceWhateverTheWallClockDoes) {
  const Case cases[] = {
      {"silent past its bound", 300, {}, 1000, true},
      {"talking within its bound",
       500,
       {{100, 0}, {200, 0}, {300, 0}, {400, 0}, {500, 0}, {600, 0}, {700, 0}},
       800,
       false},
      {"silent after talking", 300, {{100, 0}, {200, 0}}, 900, true},
      {"ended before its bound", 1000, {}, 200, false},
      // The watch wakes at its first bound (3 s), after the step and before
      // the bound the message set (4.5 s): a wall-clock watch finds its time up.
      {"a wall-clock step forward does not cut a talking stream", 3000, {{1500, 0}, {1500, 60}}, 3750, false},
      // A wall-clock watch would wait a minute more.
      {"a wall-clock step back does not stretch the bound of a silent stream", 300, {{0, -60}}, 1300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> cancels{0};
    bool fired = false;
    {
      const auto start = std::chrono::steady_clock::now();
      IdleWatchdog watchdog([&] { ++cancels; }, milliseconds(c.idle_ms));
      for (const Event& e : c.events) {
        std::this_thread::sleep_until(start + milliseconds(e.at_ms));
        if (e.step_s == 0) {
          watchdog.Touch();
        } else {
          StepWallClock(seconds(e.step_s));
        }
      }
      std::this_thread::sleep_until(start + milliseconds(c.end_ms));
      fired = watchdog.Fired();
    }
    wall_clock_step_ns = 0;
    EXPECT_EQ(fired, c.want_fired);
    EXPECT_EQ(cancels.load(), c.want_fired ? 1 : 0);
  }
}

}  // namespace
}  // namespace kwoapi
