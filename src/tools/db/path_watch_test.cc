// The watch of a file's name: it notices a move also when the kernel's
// queue overflowed, watches only the folder at the path, and stops without
// the wake-up the system may refuse it.

#include "tools/db/path_watch.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace db {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class PathWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("addrix-watch-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "db");
    std::ofstream(file_ = (dir_ / "db" / "data.db").string()) << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Whether `done` holds within 30 s.
  static bool Eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  fs::path dir_;
  std::string file_;
};

// A burst of other names overflows the kernel's queue while the check runs
// long (a copy-back can take a second), and the move comes after it: the
// overflow stands for what it hid.
TEST_F(PathWatchTest, AMoveHiddenByAnOverflowIsNoticed) {
  int queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued <= 0 || queued > 200000) GTEST_SKIP() << "the queue's bound is " << queued;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> runs{0};
  PathWatch watch(file_, [&] {
    if (runs++ == 0) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return release; });
    }
    return milliseconds(0);
  });
  watch.Nudge();
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  const fs::path other = dir_ / "db" / "other";
  for (int i = 0; i < queued / 2 + 10; ++i) {
    std::ofstream(other).flush();
    fs::remove(other);
  }
  fs::rename(file_, file_ + ".away");
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(Eventually([&] { return runs >= 2; }));
}

// The folder moved away and another made at its path: only the new one is
// watched.
TEST_F(PathWatchTest, AFolderMovedAwayIsWatchedNoMore) {
  const auto watches = [] {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fdinfo")) {
      std::ifstream info(e.path());
      for (std::string line; std::getline(info, line);) n += line.rfind("inotify wd:", 0) == 0;
    }
    return n;
  };
  PathWatch watch(file_, [] { return milliseconds(0); });
  ASSERT_EQ(watches(), 1);
  fs::rename(dir_ / "db", dir_ / "db.away");
  fs::create_directories(dir_ / "db");
  watch.Rearm();
  EXPECT_EQ(watches(), 1);
}

// Where the system refuses the wake-up (no descriptor left), the watch
// still runs its check when nudged, and stops.
TEST_F(PathWatchTest, StopsWithoutAWakeUp) {
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  const int lowest = ::dup(0);  // the lowest free descriptor
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit one_left = was;
  one_left.rlim_cur = static_cast<rlim_t>(lowest) + 1;  // room for the watch, none for the wake-up
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one_left), 0);
  std::atomic<int> runs{0};
  auto watch = std::make_unique<PathWatch>(file_, [&] {
    ++runs;
    return milliseconds(0);
  });
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  watch->Nudge();
  EXPECT_TRUE(Eventually([&] { return runs >= 1; }));
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  std::thread([w = std::move(watch), stopped]() mutable {
    w.reset();
    stopped->set_value();
  }).detach();  // a hang fails the test below, and stays behind
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace db
